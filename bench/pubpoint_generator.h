#ifndef QUILLON_BENCH_PUBPOINT_GENERATOR_H
#define QUILLON_BENCH_PUBPOINT_GENERATOR_H

// Publishing points that hold hours of a live stream, made in seconds, for
// the live benchmarks (http_answer_bench.sh's live kinds,
// pubpoint_lookup_bench).
//
// A fragmented MP4 (a fragment per key frame, as ffmpeg writes it for a
// live push) is pushed once through the ingest stream, in process, exactly
// as an encoder's POST would be: that makes the server manifest, the
// database and the stream's media file. Its stored fragments are then
// appended to the media file again and again, each copy with its decode
// times (tfdt, tfxd) moved on by the length of the pushed stream, and
// indexed by rows whose times agree with those boxes, until the stream
// holds the length asked for. The rows go in through one prepared insert
// in one transaction: 24 hours of 2-second fragments take about a second.

#include <cstddef>
#include <cstdint>
#include <string>

namespace trov_bench {

/// QUILLON_LOCK_DIR pointed at a new folder of its own while it lives,
/// unless it is set already: the lock files of the in-process ingest are
/// then not left where a server of another user takes its locks.
class private_lock_dir_t
{
public:
  private_lock_dir_t();
  ~private_lock_dir_t();
  private_lock_dir_t(private_lock_dir_t const&) = delete;
  private_lock_dir_t& operator=(private_lock_dir_t const&) = delete;

private:
  std::string path_;
};

/// What a generated publishing point holds.
struct generated_pubpoint_t
{
  std::size_t tracks_ = 0;
  uint64_t fragments_ = 0;
  uint64_t media_bytes_ = 0;
};

/// Makes the new publishing point `isml` (TROV_409 when it exists) whose
/// stream `stream_id` (stored as "<stream_id>.ismv" beside it when it has
/// no extension) holds `source` pushed once and then copied until it lasts
/// `seconds` (never less than the push). The stream stays running, as an
/// encoder still pushing leaves it. The tracks of `source` must end
/// together (video alone does). Failures are trov::exception.
generated_pubpoint_t generate_pubpoint(std::string const& source, std::string const& isml,
                                       std::string const& stream_id, uint64_t seconds);

} // namespace trov_bench

#endif
