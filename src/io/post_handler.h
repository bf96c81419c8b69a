#ifndef QUILLON_IO_POST_HANDLER_H
#define QUILLON_IO_POST_HANDLER_H

// Request-body consumers: a live encoder's POST or PUT body may last as long
// as the broadcast, so the web-server glue hands it over block by block as
// it arrives instead of collecting it.

#include <cstdint>

/// The base of the consumers of a request body (the ingest streams). Owned
/// by the web-server glue from its creation until post_handler_free.
class post_handler_t
{
public:
  post_handler_t() = default;
  post_handler_t(post_handler_t const&) = delete;
  post_handler_t& operator=(post_handler_t const&) = delete;

  virtual ~post_handler_t();

  /// Takes the next chunk [first, last) of the body. An empty chunk means
  /// the body has ended: the consumer finishes its work. Failures are thrown
  /// (trov::exception or another std::exception); after one the consumer
  /// gets no further chunk.
  virtual void insert(uint8_t const* first, uint8_t const* last) = 0;

  /// The body pauses: nothing more has arrived yet. A consumer that holds
  /// finished work back to do it in batches (syncs, commits) does it now,
  /// so that what arrived is stored while the sender waits. Failures are
  /// thrown as insert's are. Nothing by default.
  virtual void flush();
};

extern "C" {

/// Hands the chunk [first, last) to the consumer. Returns 200, or on
/// failure the HTTP status of the exception's code (500 for an exception
/// that is not a trov::exception) with its text copied into `error_text`
/// (cut to `error_text_size` - 1 characters and zero-terminated; emptied
/// first). Never throws.
int32_t post_handler_insert(post_handler_t* handler, uint8_t const* first,
                            uint8_t const* last, char* error_text,
                            uint32_t error_text_size);

/// Tells the consumer that the body pauses (post_handler_t::flush).
/// Returns 200, or a failure as post_handler_insert does. Never throws.
int32_t post_handler_flush(post_handler_t* handler, char* error_text,
                           uint32_t error_text_size);

/// Destroys the consumer; nothing for null.
void post_handler_free(post_handler_t* handler);

} // extern "C"

#endif
