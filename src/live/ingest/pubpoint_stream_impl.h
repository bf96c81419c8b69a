#ifndef QUILLON_LIVE_INGEST_PUBPOINT_STREAM_IMPL_H
#define QUILLON_LIVE_INGEST_PUBPOINT_STREAM_IMPL_H

// The fragmented-MP4 ingest stream behind pubpoint_input_stream_t: its
// state and the steps that pubpoint_input_stream.cpp (creation, manifest,
// box dispatch, end of stream), pubpoint_announce.cpp (tracks) and
// pubpoint_fragment_store.cpp (fragments, segment indexes) share.

#include "core/mp4_named_mutex.h"
#include "io/db.h"
#include "io/db_statement.h"
#include "io/db_transaction.h"
#include "live/ingest/encoder_placement.h"
#include "live/ingest/ingest_box_cutter.h"
#include "live/ingest/ingest_moof.h"
#include "live/ingest/pubpoint_input_stream.h"
#include "live/pubpoint_media_path.h"
#include "live/stream_row.h"
#include "manifest/ism.h"
#include "mp4/mp4_records_event.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace trov {

/// One fragment of one track being stored (times in the track timescale).
struct fragment_row_t
{
  uint32_t stream_id_ = 0;
  uint64_t time_ = 0;
  uint64_t duration_ = 0;
  uint64_t offset_ = 0;
  uint32_t moof_size_ = 0;
  uint32_t mdat_size_ = 0;
  /// The first fragment of an encoder's push (see starts_session).
  bool session_start_ = false;
};

/// Inserts `fragment` with `insert` (the kept "insert or ignore" of the
/// fragments) and advances `row` when the fragment extends the stream.
/// Returns the rows inserted: 0 for a fragment time already stored (a
/// different fragment at a stored time is told apart before, by the
/// stream's restart check). A
/// stopped row (state not 0) takes a fragment only with
/// restart_on_encoder_reconnect and at or after its stream time, else
/// TROV_409 "Stream is closed (...)" / "Stream is closed, cannot restart
/// (...)". A time or end beyond the signed 64-bit range: TROV_415.
uint32_t add_fragment_to_db(stream_row_t& row, fragment_row_t const& fragment,
                            ism_t const& ism, db_t& db, db_statement_t& insert);

/// A batch of stored fragments is flushed once it holds this many bytes or
/// began this long ago, even while the body goes on arriving: syncing
/// every fragment of a push faster than real time would bound it by the
/// disk's sync latency, and a bounded batch keeps the append lock and the
/// database's write lock from being held long.
constexpr uint64_t batch_bytes_limit = 32 * 1024 * 1024;
constexpr uint32_t batch_age_limit_ms = 250;

/// How long a second request for a stream name waits for the first to
/// finish before it is refused with TROV_409.
constexpr uint32_t default_stream_writer_wait_ms = 3000;

class pubpoint_stream_t : public pubpoint_input_stream_t,
                          private ingest_box_sink_i,
                          private stored_tail_i
{
public:
  /// With an `hls_init_key`, the holder of an HLS init segment posted
  /// where no stream is named (live/ingest/ingest_hls_init.h): named by the key,
  /// in the point's current event (`event_id` is not read), it keeps the
  /// body's ftyp and moov under the key, announces nothing and takes no
  /// fragment.
  pubpoint_stream_t(mp4_process_context_t& context, std::string const& event_id,
                    std::string const& stream_name, uint32_t writer_wait_ms,
                    std::string const& hls_init_key = std::string());
  ~pubpoint_stream_t() override;

  void insert(uint8_t const* first, uint8_t const* last) override;
  /// The body pauses: the batch is flushed, so that an encoder pushing in
  /// real time has each fragment stored as soon as it arrived.
  void flush() override;
  stream_row_t const* find_stream(uint32_t track_id) override;

  /// Merges the announcement's tracks and protection records into the
  /// streams table and the server manifest.
  void announce_tracks(ism_t& announcement);

  /// Stores one fragment of track `track_id`: the pending prft records, the
  /// moof and the mdat appended to the media file (and synced), one
  /// `fragments` row. Within one mdat's dispatch, a later traf of the same
  /// moof whose row goes to the same file points at the bytes the first one
  /// appended, and the rows of all its trafs are committed together; called
  /// alone, the fragment is committed by itself.
  void add_fragment(uint32_t track_id, uint64_t time, uint64_t duration,
                    uint8_t const* moof_first, uint8_t const* moof_last,
                    uint8_t const* mdat_first, uint8_t const* mdat_last);

  /// Appends an mfra of the fragments of archive segment `segment` to its
  /// file.
  void write_segment_index(uint32_t segment);

  /// The empty mfra, the end of a body that ended with the trailer of a
  /// fragmented file, or the encoder's ended playlist: the running tracks
  /// of the stream stop, and without archive segments the media file gets
  /// an mfra of all its fragments.
  void end_of_stream() override;
  uint64_t stored_fragment_count() override;
  std::vector<std::string> streams_of_hls_init() override;
  void forget_hls_init() override;

  /// The .isml into the stream's manifest, under the manifest's named
  /// mutex; false when there is none.
  bool read_server_manifest();

  /// The stream's manifest to the .isml (written beside it and renamed),
  /// under the manifest's named mutex.
  void write_server_manifest();

  /// The stream's manifest and name.
  ism_t const& manifest() const { return *ism_; }
  std::string const& stream_name() const { return stream_name_; }

private:
  friend std::unique_ptr<pubpoint_input_stream_t>
  create_pubpoint_stream(mp4_process_context_t& context, uint32_t writer_wait_ms);

  void on_box(uint32_t type, std::vector<uint8_t>& box) override;
  /// The empty chunk: a body that ends inside a box or with a moof whose
  /// mdat never came is refused (TROV_400), so that the encoder sends the
  /// fragment again; what came before it stays stored.
  void end_of_body();
  /// The stored tail that the request's placement reads (the open
  /// batch's rows included).
  std::optional<tail_track_t> track(uint32_t track_id) override;
  std::vector<tail_track_t> tracks() override;
  std::optional<tail_span_t> covering(uint32_t track_id, uint64_t time) override;
  std::optional<uint64_t> next_after(uint32_t track_id, uint64_t time) override;
  bool same_mdat(uint32_t track_id, uint64_t time, placement_fragment_t const& fragment) override;
  std::map<uint32_t, uint64_t> kept_shift() override;
  struct stored_fragment_t
  {
    tail_span_t span_;
    uint64_t offset_ = 0;
    uint32_t moof_size_ = 0;
    uint32_t mdat_size_ = 0;
  };
  /// The stored fragment of the track that starts last at or before `time`.
  std::optional<stored_fragment_t> stored_fragment(uint32_t track_id, uint64_t time);
  /// Whether the stored mdat of `row` at `offset` holds exactly [first, last).
  bool stored_mdat_equals(stream_row_t const& row, uint64_t time, uint64_t offset,
                          uint64_t size, uint8_t const* mdat_first, uint8_t const* mdat_last);
  /// The request's placement, made at its first fragment.
  encoder_placement_t& placement();
  /// Until a fragment meets a track holding media: where the request's
  /// times go (encoder_placement_t::decide), applied.
  void decide_placement(std::vector<ingest_traf_t> const& trafs,
                        std::vector<uint8_t> const& mdat);
  /// A placement's warning logged, its refusal thrown, its shift kept or
  /// forgotten.
  void apply_placement(placement_t const& placement);
  /// The moof with the request's shift applied (trafs and pending prft
  /// records follow it), placed (encoder_placement_t::place): a traf that
  /// would overlap a stored fragment is refused, or the shift grows and the
  /// moof is moved again.
  std::vector<uint8_t> place_moof(std::vector<uint8_t> moof,
                                  std::vector<ingest_traf_t>& trafs,
                                  std::vector<uint8_t> const& mdat);
  /// The shift the stream keeps for its encoder session, in ticks per
  /// track; empty when it keeps none.
  std::map<uint32_t, uint64_t> query_kept_shift();
  /// `shift` kept for the stream's later requests.
  void keep_shift(std::map<uint32_t, uint64_t> const& shift);
  /// No shift kept any more.
  void forget_kept_shift();
  /// The rows of every track of the stream, as the open batch has them.
  std::vector<stream_row_t const*> stream_tracks();
  /// `row` as the open batch has made it.
  stream_row_t const& current_row(stream_row_t const& row) const;
  /// Whether a fragment of `row` at [time, time + duration), stored now,
  /// begins an encoder's push: the stream's first; one that a hole of
  /// encoder_break_us or more parts from the stored end, or that arrives
  /// that much later than an encoder pushing in real time would have sent
  /// it; or the first that a body with its own moov (a new connection)
  /// stores of the track when it does not continue the stored end. Readers
  /// find where each push begins by these marks, however far back.
  bool starts_session(stream_row_t const& row, uint64_t time, uint64_t duration);
  /// The archive segment of a fragment of `row` at `time`.
  uint32_t segment_of_time(stream_row_t const& row, uint64_t time) const;
  void prepare_restart_statements();
  /// Before a moov is stored: one whose track stored before would read its
  /// stored fragments through another handler, timescale or sample
  /// description is refused (TROV_409, logged), and noted; any other
  /// forgets the note.
  void refuse_changed_moov(uint8_t const* first, uint8_t const* last);
  /// Before the first fragment of a body without a moov: TROV_409 while
  /// the stream's last moov was refused.
  void refuse_after_refused_moov();
  /// The batch: the moofs stored since the last flush, their rows in one
  /// open transaction (a savepoint per moof), the append lock held. It is
  /// begun by the first fragment stored and flushed (flush_batch) when the
  /// body pauses, when it ends, before any other box, and once it holds
  /// batch_bytes_limit bytes or began batch_age_limit_ms ago.
  void begin_batch();
  /// The batch's media files synced, then its rows committed (a row is
  /// never on the disk before its bytes), the cached rows updated and the
  /// segments it began settled; the append lock released.
  void flush_batch();
  /// The batch rolled back: its bytes stay without rows, where no reader
  /// looks.
  void abandon_batch();
  /// Flushes the batch when it has grown past its bounds.
  void flush_full_batch();
  /// Stores the fragments of one moof into the batch (begun if none is
  /// open) under a savepoint of their own.
  void store_moof(std::vector<ingest_traf_t> const& trafs, uint8_t const* moof_first,
                  uint8_t const* moof_last, std::vector<uint8_t> const& mdat);
  /// The end of the batch's hold on moof_append_lock_.
  void release_batch_lock();
  void store_fragment(stream_row_t& row, uint64_t time,
                      uint64_t duration, uint8_t const* moof_first,
                      uint8_t const* moof_last, uint8_t const* mdat_first,
                      uint8_t const* mdat_last);
  /// After a commit: the index of the segment a new file ended, and the
  /// purge of the archive beyond what the manifest keeps.
  void settle_segment(uint32_t segment);
  void open_database(bool manifest_existed, bool event_changed);
  void prepare_statements();
  void store_box(uint32_t type, uint8_t const* first, uint8_t const* last);
  void add_uuid(std::vector<uint8_t> const& box);
  /// The tracks of a moov, read before anything of it is stored: one that
  /// cannot be read (a sample entry of size 1, ...) is refused with the
  /// reader's 4xx (else TROV_415) naming what failed, since every fragment
  /// after it would find no track.
  std::unique_ptr<ism_t> read_moov(std::vector<uint8_t> const& box);
  /// The body's ftyp, kept back until its moov was read: a refused moov
  /// leaves nothing of the body stored.
  void store_pending_ftyp();
  /// Reads, checks against the stored fragments, stores and announces a
  /// moov of the body.
  void add_moov(std::vector<uint8_t> const& box);
  void add_prft(std::vector<uint8_t> const& box);
  void add_mdat(std::vector<uint8_t> const& box);
  /// An HLS init holder's box: the ftyp and moov are kept for the end of
  /// the body; a fragment has no stream to go to (TROV_PARSE_ERROR).
  void keep_hls_init_box(uint32_t type, std::vector<uint8_t>& box);
  /// Before the first fragment of a body without a moov whose tracks are
  /// unknown: the tracks of the point's one HLS init segment posted outside
  /// a stream, stored and announced as if this body had begun with them
  /// (a segment waits a little for it). Several such inits name no plain
  /// one: TROV_404.
  void take_hls_init(std::vector<ingest_traf_t> const& trafs);
  /// The .isml read into a new manifest for the stream's URL (the caller
  /// holds the named mutex).
  std::unique_ptr<ism_t> read_current_manifest();
  /// Makes `merged` the stream's manifest (tracks sorted) and writes it.
  void replace_manifest(std::unique_ptr<ism_t> merged);
  uint32_t get_stream_id(uint32_t track_id);
  stream_row_t& get_stream(uint32_t id);
  /// The stream's ftyp, stream box and moov, in that order.
  std::vector<uint8_t> get_stream_header();
  /// The file of archive segment `segment`, resolved against the manifest.
  url_t media_url(uint32_t segment) const;
  void detect_captions(stream_row_t& row, uint8_t const* moof_first,
                       uint8_t const* moof_last, uint8_t const* mdat_first,
                       uint8_t const* mdat_last);
  /// Appends the fragment's bytes; returns whether the file was begun.
  bool append_fragment(url_t const& url, fragment_row_t& fragment,
                       uint8_t const* moof_first, uint8_t const* moof_last,
                       uint8_t const* mdat_first, uint8_t const* mdat_last);
  void append_file(url_t const& url, std::vector<uint8_t> const& bytes);

  mp4_process_context_t& context_;
  std::unique_ptr<ism_t> ism_;
  std::string manifest_url_text_;
  std::string event_id_;
  std::string stream_name_;
  /// Held for the object's life: one writer per stream name.
  std::unique_ptr<named_mutex_t> writer_lock_;
  /// Taken around each fragment's append and commit (live/pubpoint_locks.h);
  /// kept open between fragments.
  std::unique_ptr<named_mutex_t> append_lock_;
  /// The append lock again, held for the open batch (add_mdat), across
  /// the trafs of its moofs whose rows share bytes and until its rows are
  /// committed; made at the first batch.
  std::unique_ptr<named_mutex_t> moof_append_lock_;
  std::unique_ptr<db_t> db_;
  /// Where this point's media files lie (read from its database).
  media_layout_t media_layout_ = media_layout_t::own_folder;
  ingest_box_cutter_t cutter_;
  std::vector<prft_t> prfts_;
  std::vector<uint8_t> moof_;
  bool moof_pending_ = false;
  /// The last box was an mfra with content: the index that a fragmenting
  /// encoder writes only once it has finished its file.
  bool trailer_last_ = false;
  /// An HLS init holder: the init's key and the boxes kept for the end of
  /// the body (empty key: a stream).
  std::string hls_init_key_;
  std::vector<uint8_t> hls_init_ftyp_;
  std::vector<uint8_t> hls_init_moov_;
  /// The body's ftyp not stored yet (see store_pending_ftyp).
  std::vector<uint8_t> pending_ftyp_;
  /// The body's stream boxes and moovs (by type) for tracks the stream
  /// holds media of, held back until its first fragment is taken or it
  /// ends: a request refused changes nothing of the point. Taken: no more
  /// boxes are held.
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> held_boxes_;
  bool request_taken_ = false;
  /// The body had a moov; take_hls_init was tried.
  bool moov_in_body_ = false;
  bool hls_init_tried_ = false;
  /// The body's first box was seen; it was an styp (the body is a segment).
  bool box_seen_ = false;
  bool segment_body_ = false;
  std::map<std::string, uint32_t> stream_ids_;
  std::map<uint32_t, stream_row_t> stream_rows_;
  std::unique_ptr<db_statement_t> insert_fragment_;
  std::unique_ptr<db_statement_t> update_offset_;
  std::unique_ptr<db_statement_t> update_stream_;
  std::unique_ptr<db_statement_t> update_state_;
  std::unique_ptr<db_statement_t> select_covering_;
  std::unique_ptr<db_statement_t> select_following_;

  /// The open batch's transaction, the cached rows it will make true once
  /// committed, the segment files it began, the media files it appended to
  /// (synced at the flush), its bytes and when it began.
  std::unique_ptr<db_transaction_t> batch_;
  std::vector<std::pair<stream_row_t*, stream_row_t>> uncommitted_rows_;
  std::vector<uint32_t> begun_segments_;
  std::set<std::string> batch_files_;
  /// moof_append_lock_ is held for the batch, to be released at its end.
  bool batch_holds_lock_ = false;
  uint64_t batch_bytes_ = 0;
  std::chrono::steady_clock::time_point batch_begun_;

  bool refused_moov_checked_ = false;
  /// Where the request's times go, decided at its first fragment on a
  /// track holding media.
  std::unique_ptr<encoder_placement_t> placement_;
  /// The tracks that the body has extended (starts_session).
  std::set<uint32_t> extended_tracks_;

  /// Where the bytes of the moof being stored and its mdat were appended:
  /// the other trafs of that moof point at them rather than append a copy.
  struct appended_pair_t
  {
    bool appended_ = false;
    uint32_t segment_ = 0;
    uint64_t offset_ = 0;
    uint32_t moof_size_ = 0;
  };
  appended_pair_t appended_pair_;
};

/// create_pubpoint_input_stream with a chosen wait for the stream name's
/// writer lock.
std::unique_ptr<pubpoint_input_stream_t>
create_pubpoint_stream(mp4_process_context_t& context, uint32_t writer_wait_ms);

} // namespace trov

#endif
