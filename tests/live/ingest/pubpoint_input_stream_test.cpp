// The fragmented-MP4 ingest stream against real SQLite files in temporary
// folders and bodies made by ffmpeg: creation of a publishing point, the
// fragments stored and read back, duplicates, restarts, gaps, archive
// segments, the end of a stream, and one writer per stream name.
#include "live/ingest/pubpoint_stream_impl.h"

#include "core/mp4_exception.h"
#include "core/mp4_options.h"
#include "core/mp4_read.h"
#include "io/db.h"
#include "io/db_statement.h"
#include "io/process_context_life.h"
#include "live/ingest/pubpoint_ingest.h"
#include "live/ingest/pubpoint_input_stream.h"
#include "manifest/ism.h"
#include "mp4/model/mp4_track.h"

#include "live/ingest_request.h"
#include "support/peers.h"
#include "support/temp_files.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using trov_test::feed;
using trov_test::post;
using trov_test::read_manifest;
using trov_test::temp_dir_t;
using request_t = trov_test::ingest_request_t;

// ---------------------------------------------------------------------------
// Boxes of a byte string

struct box_t
{
  uint32_t type = 0;
  uint64_t offset = 0;
  uint64_t size = 0;
};

uint64_t read_be(std::string const& bytes, uint64_t offset, int count)
{
  uint64_t value = 0;
  for(int i = 0; i < count; ++i)
    value = (value << 8) | static_cast<uint8_t>(bytes.at(offset + i));
  return value;
}

// The boxes of [offset, end) at one level; a box that does not fit fails.
std::vector<box_t> boxes_of(std::string const& bytes, uint64_t offset = 0,
                            uint64_t end = UINT64_MAX)
{
  end = std::min<uint64_t>(end, bytes.size());
  std::vector<box_t> boxes;
  while(offset + 8 <= end)
  {
    box_t box;
    box.offset = offset;
    box.size = read_be(bytes, offset, 4);
    box.type = static_cast<uint32_t>(read_be(bytes, offset + 4, 4));
    if(box.size == 1)
      box.size = read_be(bytes, offset + 8, 8);
    EXPECT_GE(box.size, 8u);
    EXPECT_LE(offset + box.size, end);
    if(box.size < 8 || offset + box.size > end)
      break;
    boxes.push_back(box);
    offset += box.size;
  }
  EXPECT_EQ(offset, end);
  return boxes;
}

uint32_t const ftyp = trov::make_fourcc("ftyp");
uint32_t const moov = trov::make_fourcc("moov");
uint32_t const moof = trov::make_fourcc("moof");
uint32_t const mdat = trov::make_fourcc("mdat");
uint32_t const mfra = trov::make_fourcc("mfra");
uint32_t const prft = trov::make_fourcc("prft");
uint32_t const traf = trov::make_fourcc("traf");

std::string const end_of_stream_box("\0\0\0\x08mfra", 8);

// ---------------------------------------------------------------------------
// Media made by ffmpeg once per process

struct media_t
{
  std::string path;
  std::string bytes;
  /// Video frames as ffprobe counts them.
  std::string video_frames;
};

std::string count_video_frames(std::string const& path)
{
  std::string count = trov_test::run_command(
    "ffprobe -v error -select_streams v:0 -count_frames -show_entries "
    "stream=nb_read_frames -of csv=p=0 '" + path + "'");
  while(!count.empty() && (count.back() == '\n' || count.back() == '\r'))
    count.pop_back();
  return count;
}

// Four seconds of video (a key frame every second) and audio, as an encoder
// sends them while it runs: without the trailer of a finished file.
media_t make_media(char const* name, char const* format_options)
{
  static temp_dir_t dir;
  media_t media;
  media.path = dir.file(name);
  trov_test::run_command(
    std::string("ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25 "
                "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 4 "
                "-c:v libx264 -g 25 -keyint_min 25 -sc_threshold 0 "
                "-pix_fmt yuv420p -c:a aac -b:a 64k ") +
    format_options + " '" + media.path + "'");
  media.bytes = trov_test::read_text_file(media.path);
  media.video_frames = count_video_frames(media.path);
  return media;
}

media_t const& cmaf_media()
{
  static media_t const media = make_media(
    "cmaf.mp4", "-f mp4 -movflags frag_keyframe+empty_moov+default_base_moof+skip_trailer");
  return media;
}

media_t const& ismv_media()
{
  static media_t const media = make_media("smooth.ismv", "-f ismv -movflags +skip_trailer");
  return media;
}

bool have_media_peers()
{
  return trov_test::have_program("ffmpeg") && trov_test::have_program("ffprobe");
}

#define REQUIRE_MEDIA_PEERS()                                                  \
  do                                                                           \
  {                                                                            \
    if(!have_media_peers())                                                    \
      QUILLON_SKIP_WITHOUT_PEER("no ffmpeg or ffprobe");                       \
  } while(0)

// The body up to (not including) the first moof: ftyp, moov and what lies
// between.
std::string header_of(std::string const& body)
{
  for(box_t const& box : boxes_of(body))
    if(box.type == moof)
      return body.substr(0, box.offset);
  return body;
}

// The moof/mdat pairs of a body.
std::vector<std::pair<std::string, std::string>> fragments_of(std::string const& body)
{
  std::vector<std::pair<std::string, std::string>> pairs;
  std::vector<box_t> const boxes = boxes_of(body);
  for(std::size_t i = 0; i + 1 < boxes.size(); ++i)
    if(boxes[i].type == moof && boxes[i + 1].type == mdat)
      pairs.emplace_back(body.substr(boxes[i].offset, boxes[i].size),
                         body.substr(boxes[i + 1].offset, boxes[i + 1].size));
  return pairs;
}

// ---------------------------------------------------------------------------
// Requests

// ---------------------------------------------------------------------------
// Reading back

struct stored_row_t
{
  std::string name;
  int32_t track_id = 0;
  uint64_t time = 0;
  uint64_t duration = 0;
  uint64_t offset = 0;
  int32_t moof_size = 0;
  int32_t mdat_size = 0;

  auto tie() const
  {
    return std::tie(name, track_id, time, duration, offset, moof_size, mdat_size);
  }
  bool operator==(stored_row_t const& other) const { return tie() == other.tie(); }
};

std::vector<stored_row_t> stored_rows(std::string const& db_path)
{
  trov::db_t db(trov::url_t("file://" + db_path), 0);
  trov::db_statement_t select(
    db, "select s.name, s.track_id, f.time, f.duration, f.offset, f.moof_size, "
        "f.mdat_size from fragments f join streams s on s.id = f.stream_id "
        "order by f.id");
  std::vector<stored_row_t> rows;
  while(select.step())
  {
    stored_row_t row;
    select >> row.name >> row.track_id >> row.time >> row.duration >>
      row.offset >> row.moof_size >> row.mdat_size;
    rows.push_back(row);
  }
  return rows;
}

std::string query_text(std::string const& db_path, std::string const& sql)
{
  trov::db_t db(trov::url_t("file://" + db_path), 0);
  trov::db_statement_t select(db, sql);
  std::string text;
  while(select.step())
  {
    std::string value;
    select >> value;
    text += (text.empty() ? "" : "|") + value;
  }
  return text;
}

// Every row points at [prft...]moof of moof_size bytes and the mdat of
// mdat_size bytes right behind it, in `file`.
void expect_rows_point_at_fragments(std::vector<stored_row_t> const& rows,
                                    std::string const& file)
{
  for(stored_row_t const& row : rows)
  {
    SCOPED_TRACE("track " + std::to_string(row.track_id) + " time " +
                 std::to_string(row.time));
    ASSERT_LE(row.offset + row.moof_size + row.mdat_size, file.size());
    std::vector<box_t> const front =
      boxes_of(file, row.offset, row.offset + row.moof_size);
    ASSERT_FALSE(front.empty());
    EXPECT_EQ(front.back().type, moof);
    for(std::size_t i = 0; i + 1 < front.size(); ++i)
      EXPECT_EQ(front[i].type, prft);
    std::vector<box_t> const back = boxes_of(
      file, row.offset + row.moof_size, row.offset + row.moof_size + row.mdat_size);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].type, mdat);
  }
}

// The trafs of every moof of a body, as (moof index, traf count).
std::size_t count_trafs(std::string const& body)
{
  std::size_t count = 0;
  for(auto const& pair : fragments_of(body))
    for(box_t const& child : boxes_of(pair.first, 8))
      count += child.type == traf;
  return count;
}

ino_t inode_of(std::string const& path)
{
  struct stat st = {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

bool file_exists(std::string const& path)
{
  struct stat st = {};
  return ::stat(path.c_str(), &st) == 0;
}

struct ingest_test : ::testing::Test
{
  void SetUp() override
  {
    ::setenv("QUILLON_LOCK_DIR", dir_.file("locks").c_str(), 1);
    isml_ = dir_.file("live.isml");
    db_ = dir_.file("live.db3");
  }
  void TearDown() override { ::unsetenv("QUILLON_LOCK_DIR"); }

  temp_dir_t dir_;
  std::string isml_;
  std::string db_;
};

// ---------------------------------------------------------------------------
// Creation

// The tables and indexes of a publishing point, as written independently
// of the code that makes them.
std::vector<std::string> const expected_schema = {
  "table|streams|create table streams(  id integer primary key autoincrement, "
  "name text, state int, duration unsigned big int, system_bitrate int4, "
  "track_id int4, track_name text, timescale int4, updated_at unsigned big "
  "int, expires_at unsigned big int)",
  "table|boxes|create table boxes(  id integer primary key autoincrement, name "
  "text, type int4, data blob)",
  "index|boxes_name_type|create unique index boxes_name_type on boxes(name, type)",
  "table|fragments|create table fragments(  id integer primary key "
  "autoincrement, stream_id int, time unsigned big int, duration unsigned big "
  "int, offset unsigned big int, moof_size int, mdat_size int, user_index "
  "int, created_at unsigned big int, src text, foreign key (stream_id) "
  "references streams(id))",
  "index|streams_name_track_id|create unique index streams_name_track_id on "
  "streams(name, track_id)",
  "index|fragments_time|create unique index fragments_time on fragments(time "
  "asc, stream_id)",
  // The fragments that begin an encoder's push.
  "index|fragments_session|create index fragments_session on fragments(stream_id, time) "
  "where user_index=1",
};

TEST_F(ingest_test, first_request_creates_manifest_and_database)
{
  {
    request_t request(isml_, "Streams(video)",
                      {{"archiving", "true"}, {"archive_length", "3600"}});
    auto stream = trov::create_pubpoint_input_stream(request.context);
  }
  auto const ism = read_manifest(isml_);
  EXPECT_TRUE(ism->archiving);
  EXPECT_EQ(ism->archive_length, 3600u);
  EXPECT_EQ(ism->clientManifestRelativePath, "live.ismc");
  EXPECT_TRUE(ism->tracks_.empty());

  trov::db_t db(trov::url_t("file://" + db_), 0);
  trov::db_statement_t schema(
    db, "select type, name, sql from sqlite_master where name not like "
        "'sqlite_%' order by rowid");
  std::vector<std::string> found;
  while(schema.step())
  {
    std::string type, name, sql;
    schema >> type >> name >> sql;
    // SQLite keeps the text but writes its leading keywords in capitals.
    std::transform(sql.begin(), sql.end(), sql.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    found.push_back(type + "|" + name + "|" + sql);
  }
  EXPECT_EQ(found, expected_schema);
  EXPECT_EQ(query_text(db_, "pragma journal_mode"), "wal");
  EXPECT_EQ(query_text(db_, "pragma page_size"), "4096");

  // A second request finds everything in place and changes nothing, not
  // even with other options in its query.
  ino_t const inode = inode_of(isml_);
  std::string const manifest = trov_test::read_text_file(isml_);
  {
    request_t request(isml_, "Streams(audio)", {{"archive_length", "10"}});
    auto stream = trov::create_pubpoint_input_stream(request.context);
  }
  EXPECT_EQ(inode_of(isml_), inode);
  EXPECT_EQ(trov_test::read_text_file(isml_), manifest);
}

TEST_F(ingest_test, query_may_not_point_the_server_at_paths_or_urls)
{
  for(char const* option :
      {"database_path", "event_id", "cpix", "hls_cpix", "mpd_base_path",
       "clientManifestRelativePath"})
  {
    SCOPED_TRACE(option);
    request_t request(isml_, "Streams(video)",
                      {{"archiving", "true"}, {option, "/tmp/elsewhere"}});
    post_handler_t* const stream = trov::pubpoint_input_stream_init(&request.context);
    EXPECT_EQ(stream, nullptr);
    post_handler_free(stream);
    EXPECT_EQ(request.context.result_, TROV_400);
    EXPECT_NE(std::string(request.context.result_text_).find(option), std::string::npos)
      << request.context.result_text_;
    EXPECT_FALSE(file_exists(isml_));
    EXPECT_FALSE(file_exists(db_));
  }
}

TEST_F(ingest_test, refused_ingest_paths_create_nothing)
{
  for(char const* path : {"Streams(%2F..)", "Streams(..)", "Events(..)/Streams(a)",
                          "Streams(c%3Ax)", "Streams(%2Ftmp%2Fx)"})
  {
    SCOPED_TRACE(path);
    request_t request(isml_, path);
    post_handler_t* const stream = trov::pubpoint_input_stream_init(&request.context);
    EXPECT_EQ(stream, nullptr);
    post_handler_free(stream);
    EXPECT_EQ(request.context.result_, TROV_PARSE_ERROR);
    EXPECT_FALSE(file_exists(isml_));
  }
}

TEST_F(ingest_test, event_change_moves_to_the_new_events_folder)
{
  {
    request_t request(isml_, "Events(e1)/Streams(cam)");
    auto stream = trov::create_pubpoint_input_stream(request.context);
  }
  EXPECT_TRUE(file_exists(dir_.file("e1/live.db3")));
  EXPECT_EQ(read_manifest(isml_)->event_id, "e1");

  {
    request_t request(isml_, "Events(e2)/Streams(cam)");
    auto stream = trov::create_pubpoint_input_stream(request.context);
  }
  EXPECT_TRUE(file_exists(dir_.file("e2/live.db3")));
  auto const ism = read_manifest(isml_);
  EXPECT_EQ(ism->event_id, "e2");
  EXPECT_TRUE(ism->tracks_.empty());
  EXPECT_FALSE(file_exists(db_));

  // The manifest names e2 already: a missing folder is not made again.
  ASSERT_EQ(std::system(("rm -rf '" + dir_.file("e2") + "'").c_str()), 0);
  request_t request(isml_, "Events(e2)/Streams(cam)");
  EXPECT_EQ(trov::pubpoint_input_stream_init(&request.context), nullptr);
  EXPECT_EQ(request.context.result_, TROV_404);
}

// ---------------------------------------------------------------------------
// Storing

// The entries of every tfra of the mfra that ends `file`.
std::size_t mfra_entries(std::string const& file)
{
  std::vector<box_t> const boxes = boxes_of(file);
  if(boxes.empty() || boxes.back().type != mfra)
    return 0;
  std::size_t entries = 0;
  for(box_t const& child : boxes_of(file, boxes.back().offset + 8,
                                    boxes.back().offset + boxes.back().size))
    if(child.type == trov::make_fourcc("tfra"))
      entries += read_be(file, child.offset + 20, 4); // behind the sizes field
  return entries;
}

struct body_case_t
{
  char const* name;
  media_t const& (*media)();
};

body_case_t const body_cases[] = {
  {"cmaf (tfdt)", &cmaf_media},
  {"ismv (tfxd)", &ismv_media},
};

TEST_F(ingest_test, stored_rows_point_at_whole_fragments)
{
  REQUIRE_MEDIA_PEERS();
  for(body_case_t const& c : body_cases)
  {
    SCOPED_TRACE(c.name);
    temp_dir_t dir;
    std::string const isml = dir.file("live.isml");
    media_t const& media = c.media();
    post(isml, "Streams(cam-800)", media.bytes + end_of_stream_box);

    std::vector<stored_row_t> const rows = stored_rows(dir.file("live.db3"));
    EXPECT_EQ(rows.size(), count_trafs(media.bytes));
    std::string const file = trov_test::read_text_file(dir.file("live.isml.d/cam-800.ismv"));
    expect_rows_point_at_fragments(rows, file);

    // Each moof and its mdat are stored once, however many tracks the moof
    // carries: the rows of its trafs point at the same bytes.
    std::set<uint64_t> offsets;
    for(stored_row_t const& row : rows)
      offsets.insert(row.offset);
    auto const pairs = fragments_of(media.bytes);
    EXPECT_EQ(offsets.size(), pairs.size());
    uint64_t stored = header_of(media.bytes).size();
    for(auto const& pair : pairs)
      stored += pair.first.size() + pair.second.size();
    ASSERT_FALSE(boxes_of(file).empty());
    EXPECT_EQ(file.size(), stored + boxes_of(file).back().size);

    // The file begins with the stored header; the end-of-stream box added
    // an index of every fragment, and the frames read as the encoder's.
    std::vector<box_t> const boxes = boxes_of(file);
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.front().type, ftyp);
    EXPECT_EQ(boxes.back().type, mfra);
    EXPECT_EQ(mfra_entries(file), rows.size());
    EXPECT_EQ(count_video_frames(dir.file("live.isml.d/cam-800.ismv")), media.video_frames);

    auto const ism = read_manifest(isml);
    ASSERT_EQ(ism->tracks_.size(), 2u);
    EXPECT_EQ(query_text(dir.file("live.db3"), "select distinct state from streams"), "1");

    // A second end of stream finds no running track: nothing appended.
    post(isml, "Streams(cam-800)", end_of_stream_box);
    EXPECT_EQ(trov_test::read_text_file(dir.file("live.isml.d/cam-800.ismv")), file);
  }
}

TEST_F(ingest_test, body_one_byte_at_a_time_stores_what_it_stores_whole)
{
  REQUIRE_MEDIA_PEERS();
  std::string const body = cmaf_media().bytes + end_of_stream_box;
  temp_dir_t whole;
  temp_dir_t bytewise;
  post(whole.file("live.isml"), "Streams(cam)", body);
  post(bytewise.file("live.isml"), "Streams(cam)", body, {}, 1);
  EXPECT_EQ(stored_rows(bytewise.file("live.db3")), stored_rows(whole.file("live.db3")));
  EXPECT_EQ(trov_test::read_text_file(bytewise.file("live.isml.d/cam.ismv")),
            trov_test::read_text_file(whole.file("live.isml.d/cam.ismv")));
}

TEST_F(ingest_test, repeated_fragments_are_ignored)
{
  REQUIRE_MEDIA_PEERS();
  std::string const& body = cmaf_media().bytes;
  post(isml_, "Streams(cam)", body);
  std::vector<stored_row_t> const rows = stored_rows(db_);
  std::string const file = trov_test::read_text_file(dir_.file("live.isml.d/cam.ismv"));
  // A reconnect that sends everything again (the stream still runs).
  post(isml_, "Streams(cam)", body);
  EXPECT_EQ(stored_rows(db_), rows);
  EXPECT_EQ(trov_test::read_text_file(dir_.file("live.isml.d/cam.ismv")), file);
}

TEST_F(ingest_test, prft_before_a_moof_is_stored_in_front_of_it)
{
  REQUIRE_MEDIA_PEERS();
  std::string const& media = cmaf_media().bytes;
  std::string const header = header_of(media);
  auto const pairs = fragments_of(media);
  // Version 1: flags, reference track, 64-bit NTP time and media time.
  std::string const prft_box("\0\0\0\x20prft\x01\0\0\0\0\0\0\x01"
                             "\x01\x02\x03\x04\x05\x06\x07\x08"
                             "\0\0\0\0\0\0\0\0", 32);
  post(isml_, "Streams(cam)",
       header + prft_box + pairs[0].first + pairs[0].second);
  std::vector<stored_row_t> const rows = stored_rows(db_);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0].moof_size, int32_t(32 + pairs[0].first.size()));
  EXPECT_EQ(rows[0].offset, header.size());
  std::string const file = trov_test::read_text_file(dir_.file("live.isml.d/cam.ismv"));
  EXPECT_EQ(file.substr(rows[0].offset, 32), prft_box);
  expect_rows_point_at_fragments(rows, file);
}

// What the stream does with boxes out of their usual order: (body, the
// warning logged or none, the moof whose trafs are stored or -1, whether the
// stream ends stopped, whether the body ends or is cut off after it).
TEST_F(ingest_test, boxes_out_of_order_are_skipped_with_a_warning)
{
  REQUIRE_MEDIA_PEERS();
  std::string const& media = cmaf_media().bytes;
  std::string const header = header_of(media);
  auto const pairs = fragments_of(media);
  // An mfra with content (its mfro) is an index: the trailer of a file,
  // which ends the stream only when the body ends right after it.
  std::string const full_mfra("\0\0\0\x18mfra\0\0\0\x10mfro\0\0\0\0\0\0\0\x18", 24);
  struct case_t
  {
    char const* name;
    std::string body;
    char const* warning;
    int stored_moof;
    char const* state;
    bool ended = true;
  } const cases[] = {
    {"moof moof mdat", header + pairs[0].first + pairs[1].first + pairs[1].second,
     "found moof box without following mdat box, ignoring it", 1, "0"},
    {"mdat alone", header + pairs[0].second,
     "found mdat box without any preceding moof box, ignoring it", -1, "0"},
    {"mfra with content, then the body's end", header + pairs[0].first + pairs[0].second +
     full_mfra, nullptr, 0, "1"},
    {"mfra with content, then the body cut off", header + pairs[0].first + pairs[0].second +
     full_mfra, nullptr, 0, "0", false},
    {"mfra with content before a fragment (sent again)", header + pairs[0].first +
     pairs[0].second + full_mfra + pairs[0].first + pairs[0].second,
     "is stored already: a retransmission, acknowledged and not stored again", 0, "0"},
    {"empty mfra", header + pairs[0].first + pairs[0].second + end_of_stream_box,
     nullptr, 0, "1"},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    temp_dir_t dir;
    request_t request(dir.file("live.isml"), "Streams(cam)");
    auto stream = trov::create_pubpoint_input_stream(request.context);
    if(c.ended)
      feed(*stream, c.body);
    else
      stream->insert(reinterpret_cast<uint8_t const*>(c.body.data()),
                     reinterpret_cast<uint8_t const*>(c.body.data() + c.body.size()));
    stream.reset();
    if(c.warning == nullptr)
      EXPECT_TRUE(request.warnings().empty());
    else
    {
      // One per track of the fragment.
      ASSERT_FALSE(request.warnings().empty());
      for(std::string const& warning : request.warnings())
        EXPECT_NE(warning.find(c.warning), std::string::npos) << warning;
    }

    std::vector<stored_row_t> const rows = stored_rows(dir.file("live.db3"));
    if(c.stored_moof < 0)
    {
      EXPECT_TRUE(rows.empty());
      continue;
    }
    std::string const& moof_bytes = pairs[c.stored_moof].first;
    ASSERT_FALSE(rows.empty());
    std::string const file = trov_test::read_text_file(dir.file("live.isml.d/cam.ismv"));
    for(stored_row_t const& row : rows)
      EXPECT_EQ(file.substr(row.offset, row.moof_size), moof_bytes);
    EXPECT_EQ(query_text(dir.file("live.db3"), "select distinct state from streams"),
              c.state);
  }
}

// Before any fragment is stored, a track announced again with another
// timescale takes it; once fragments are stored under the first, their
// times would be read in the new one: the moov is refused and nothing of
// it stored.
TEST_F(ingest_test, announcing_again_with_a_new_timescale_updates_row_and_record)
{
  REQUIRE_MEDIA_PEERS();
  post(isml_, "Streams(cam)", header_of(cmaf_media().bytes));
  std::string const before =
    query_text(db_, "select timescale from streams where track_id=1");
  trov_test::run_command(
    "ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25 -t 1 "
    "-c:v libx264 -g 25 -pix_fmt yuv420p -video_track_timescale 90000 -f mp4 "
    "-movflags frag_keyframe+empty_moov+default_base_moof '" + dir_.file("90k.mp4") + "'");
  std::string const header_90k = header_of(trov_test::read_text_file(dir_.file("90k.mp4")));
  post(isml_, "Streams(cam)", header_90k);

  EXPECT_NE(before, "90000");
  EXPECT_EQ(query_text(db_, "select timescale from streams where track_id=1"), "90000");
  EXPECT_EQ(query_text(db_, "select count(*) from streams"), "2");
  auto ism = read_manifest(isml_);
  ASSERT_EQ(ism->tracks_.size(), 2u);
  trov::smil_switch_t const* video = ism->find_track_for_stream(1, "cam.ismv");
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(video->trak_.mdia_.mdhd_.timescale_, 90000u);

  post(isml_, "Streams(other)", cmaf_media().bytes);
  std::string const stored_moov =
    query_text(db_, "select hex(data) from boxes where name='other.ismv' and type=1836019574");
  trov_test::expect_failure_containing(
    [&] { post(isml_, "Streams(other)", header_90k); }, TROV_409,
    "another timescale (90000, stored ");
  EXPECT_EQ(query_text(db_, "select timescale from streams where name='other.ismv' and "
                            "track_id=1"),
            before);
  EXPECT_EQ(query_text(db_, "select hex(data) from boxes where name='other.ismv' and "
                            "type=1836019574"),
            stored_moov);
}

TEST_F(ingest_test, manifest_named_by_a_relative_path_is_replaced_whole)
{
  REQUIRE_MEDIA_PEERS();
  std::unique_ptr<char, decltype(&std::free)> const cwd(::getcwd(nullptr, 0), &std::free);
  ASSERT_NE(cwd, nullptr);
  ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
  // Created, then rewritten by the announcement: one document each time.
  EXPECT_NO_THROW(post("live.isml", "Streams(cam)", cmaf_media().bytes));
  ASSERT_EQ(::chdir(cwd.get()), 0);
  EXPECT_EQ(read_manifest(isml_)->tracks_.size(), 2u);
  EXPECT_EQ(stored_rows(db_).size(), count_trafs(cmaf_media().bytes));
}

// Stores the first moof/mdat pair of the ffmpeg body as a fragment of
// track 1 at any time and duration, past the box dispatch.
void store_first_pair(trov::pubpoint_input_stream_t& stream, uint64_t time,
                      uint64_t duration)
{
  static auto const pairs = fragments_of(cmaf_media().bytes);
  auto const* moof_first = reinterpret_cast<uint8_t const*>(pairs[0].first.data());
  auto const* mdat_first = reinterpret_cast<uint8_t const*>(pairs[0].second.data());
  static_cast<trov::pubpoint_stream_t&>(stream).add_fragment(
    1, time, duration, moof_first, moof_first + pairs[0].first.size(),
    mdat_first, mdat_first + pairs[0].second.size());
}

// Restarting a stopped stream: (option, first fragment time relative to the
// stream time, the failure text or none).
struct restart_case_t
{
  bool option;
  int64_t shift;
  char const* failure;
};

restart_case_t const restart_cases[] = {
  {false, 0, "Stream is closed (track_name="},
  {false, 1000, "Stream is closed (track_name="},
  {true, -1, "Stream is closed, cannot restart (track_name="},
  {true, 0, nullptr},
  {true, 5000, nullptr},
};

TEST_F(ingest_test, stopped_stream_restarts_only_forward_and_with_the_option)
{
  REQUIRE_MEDIA_PEERS();
  std::string const& media = cmaf_media().bytes;
  for(restart_case_t const& c : restart_cases)
  {
    SCOPED_TRACE(std::to_string(c.option) + " " + std::to_string(c.shift));
    temp_dir_t dir;
    std::string const isml = dir.file("live.isml");
    trov::url_args_t args;
    if(c.option)
      args.emplace_back("restart_on_encoder_reconnect", "true");
    post(isml, "Streams(cam)", media + end_of_stream_box, args);

    request_t request(isml, "Streams(cam)");
    auto stream = trov::create_pubpoint_input_stream(request.context);
    auto& impl = *stream;
    trov::stream_row_t const* row = impl.find_stream(1);
    ASSERT_NE(row, nullptr);
    ASSERT_EQ(row->state_, 1);
    uint64_t const time = row->duration_ + c.shift;
    auto store = [&] { store_first_pair(*stream, time, 512); };
    if(c.failure != nullptr)
    {
      trov_test::expect_failure_containing(store, TROV_409, c.failure);
      EXPECT_EQ(impl.find_stream(1)->state_, 1);
      continue;
    }
    store();
    EXPECT_EQ(impl.find_stream(1)->state_, 0);
    EXPECT_EQ(impl.find_stream(1)->duration_, time + 512);
    stream.reset();
    EXPECT_EQ(query_text(dir.file("live.db3"),
                         "select state from streams where track_id=1"),
              "0");
  }
}

TEST_F(ingest_test, fragment_filling_a_gap_leaves_the_stream_time)
{
  REQUIRE_MEDIA_PEERS();
  request_t request(isml_, "Streams(cam)");
  auto stream = trov::create_pubpoint_input_stream(request.context);
  feed(*stream, header_of(cmaf_media().bytes));
  auto& impl = *stream;
  auto store = [&](uint64_t time) { store_first_pair(*stream, time, 1000); };
  store(0);
  store(2000);
  trov::stream_row_t const before = *impl.find_stream(1);
  EXPECT_EQ(before.duration_, 3000u);
  store(1000);
  trov::stream_row_t const after = *impl.find_stream(1);
  EXPECT_EQ(after.duration_, 3000u);
  EXPECT_EQ(after.updated_at_, before.updated_at_);
  EXPECT_EQ(after.expires_at_, before.expires_at_);
  stream.reset();
  std::vector<stored_row_t> const rows = stored_rows(db_);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[2].time, 1000u);
  expect_rows_point_at_fragments(rows, trov_test::read_text_file(dir_.file("live.isml.d/cam.ismv")));
  EXPECT_EQ(query_text(db_, "select duration from streams where track_id=1"), "3000");
}

// Encoders round: a fragment may begin a little before the stream's end.
// Ending after it, it moves the end to its own end, or the next fragment
// would be taken as past the end and stored over it.
TEST_F(ingest_test, fragment_begun_before_the_stream_time_but_ending_after_it_moves_it)
{
  REQUIRE_MEDIA_PEERS();
  request_t request(isml_, "Streams(cam)");
  auto stream = trov::create_pubpoint_input_stream(request.context);
  feed(*stream, header_of(cmaf_media().bytes));
  for(uint64_t const time : {0, 999})
    store_first_pair(*stream, time, 1000);
  EXPECT_EQ(stream->find_stream(1)->duration_, 1999u);
  stream.reset();
  EXPECT_EQ(query_text(db_, "select duration from streams where track_id=1"), "1999");
}

TEST_F(ingest_test, fragment_beyond_the_stored_time_range_is_the_senders_fault)
{
  REQUIRE_MEDIA_PEERS();
  request_t request(isml_, "Streams(cam)");
  auto stream = trov::create_pubpoint_input_stream(request.context);
  feed(*stream, header_of(cmaf_media().bytes));
  uint64_t const max = INT64_MAX;
  for(auto const& span : {std::make_pair(max + 1, uint64_t(1)),
                          std::make_pair(max - 5, uint64_t(10)),
                          std::make_pair(uint64_t(0), max + 1)})
    trov_test::expect_failure_containing(
      [&] { store_first_pair(*stream, span.first, span.second); }, TROV_415,
      "Fragment time beyond the stored range");
  EXPECT_TRUE(stored_rows(db_).empty());
}

TEST_F(ingest_test, fragment_of_an_unannounced_track_is_not_found)
{
  REQUIRE_MEDIA_PEERS();
  auto const pairs = fragments_of(cmaf_media().bytes);
  request_t request(isml_, "Streams(cam)");
  auto stream = trov::create_pubpoint_input_stream(request.context);
  trov_test::expect_failure_containing(
    [&] { feed(*stream, pairs[0].first + pairs[0].second); }, TROV_404,
    "Stream not found (name=cam.ismv track_id=1)");
}

TEST_F(ingest_test, archive_segments_each_begin_a_file_and_index_the_last)
{
  REQUIRE_MEDIA_PEERS();
  post(isml_, "Streams(cam)", cmaf_media().bytes + end_of_stream_box,
       {{"archiving", "true"}, {"archive_segment_length", "1"}});
  std::vector<stored_row_t> const rows = stored_rows(db_);
  trov::db_t db(trov::url_t("file://" + db_), 0);

  for(uint64_t segment = 0; segment < 4; ++segment)
  {
    SCOPED_TRACE(segment);
    std::string const name =
      segment == 0 ? "cam.ismv" : "cam-" + std::to_string(segment) + ".ismv";
    ASSERT_TRUE(file_exists(dir_.file("live.isml.d/" + name)));
    std::string const file = trov_test::read_text_file(dir_.file("live.isml.d/" + name));

    // The rows of this second point into this file, behind its own header.
    std::vector<stored_row_t> mine;
    for(stored_row_t const& row : rows)
    {
      trov::db_statement_t select(db, "select timescale from streams where track_id=?");
      select << row.track_id;
      int32_t timescale = 0;
      EXPECT_TRUE(select.step());
      select >> timescale;
      if(row.time / uint64_t(timescale) == segment)
        mine.push_back(row);
    }
    ASSERT_FALSE(mine.empty());
    expect_rows_point_at_fragments(mine, file);
    EXPECT_EQ(boxes_of(file).front().type, ftyp);
    EXPECT_EQ(count_video_frames(dir_.file("live.isml.d/" + name)), "25");

    // A finished segment is indexed when the next begins; the last one,
    // unfinished, gets no index at the end of the stream.
    EXPECT_EQ(mfra_entries(file), segment < 3 ? mine.size() : 0u);
  }
  EXPECT_FALSE(file_exists(dir_.file("live.isml.d/cam-4.ismv")));
}

TEST_F(ingest_test, unreadable_moov_is_refused_with_its_text_and_not_stored)
{
  // A moov whose trak holds nothing readable, after the body's ftyp.
  std::string const ftyp("\0\0\0\x10" "ftypisml\0\0\0\x01", 16);
  std::string const bad_moov("\0\0\0\x18moov\0\0\0\x10trak\0\0\0\x08junk", 24);
  request_t request(isml_, "Streams(cam)");
  auto stream = trov::create_pubpoint_input_stream(request.context);
  trov_test::expect_failure_containing([&] { feed(*stream, ftyp + bad_moov); }, TROV_415,
                                       "Streams(cam.ismv): the moov cannot be read, "
                                       "nothing of it stored: ");
  // Neither the moov nor the ftyp before it, nor a track.
  EXPECT_EQ(query_text(db_, "select count(*) from boxes"), "0");
  EXPECT_EQ(query_text(db_, "select count(*) from streams"), "0");
}

// An H.264 SEI NAL unit of one registered ITU-T T.35 message: ATSC A/53
// cc_data with one CEA-608 pair (ffmpeg cannot write caption SEI).
std::string const caption_sei_nal("\x06\x04\x0b\xb5\x00\x31GA94\x03\xc1\xff\xfc\x80", 15);

// Two seconds of H.264 alone whose first picture carries caption SEI: the
// raw stream from ffmpeg, the SEI put in front of its first IDR slice, and
// ffmpeg again to make the fragmented MP4 body.
std::string make_captioned_body(temp_dir_t& dir)
{
  std::string const raw = dir.file("plain.h264");
  trov_test::run_command("ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25 "
                         "-t 2 -c:v libx264 -g 25 -pix_fmt yuv420p -f h264 '" + raw + "'");
  std::string stream = trov_test::read_text_file(raw);
  // x264 writes most NAL units behind 3-byte start codes.
  std::string const start_code("\0\0\x01", 3);
  for(std::size_t at = stream.find(start_code); at != std::string::npos;
      at = stream.find(start_code, at + 3))
  {
    if(at + 3 < stream.size() && (stream[at + 3] & 0x1f) == 5)
    {
      stream.insert(at, start_code + caption_sei_nal);
      break;
    }
  }
  std::string const captioned = dir.write_file("captioned.h264", stream);
  std::string const body = dir.file("captioned.mp4");
  trov_test::run_command(
    "ffmpeg -v error -y -framerate 25 -f h264 -i '" + captioned + "' -c copy -f mp4 "
    "-movflags frag_keyframe+empty_moov+default_base_moof+skip_trailer '" + body + "'");
  return trov_test::read_text_file(body);
}

TEST_F(ingest_test, video_with_captions_adds_a_caption_track_at_its_first_fragment)
{
  REQUIRE_MEDIA_PEERS();
  std::string const body = make_captioned_body(dir_);
  std::vector<std::string> warnings;
  {
    request_t request(isml_, "Streams(cam)");
    auto stream = trov::create_pubpoint_input_stream(request.context);
    feed(*stream, body);
    warnings = request.warnings();
  }
  EXPECT_TRUE(warnings.empty()) << warnings.front();
  auto ism = read_manifest(isml_);
  ASSERT_EQ(ism->tracks_.size(), 2u);
  std::size_t captions = 0;
  for(trov::smil_switch_t const& record : ism->tracks_)
    captions += trov::is_caption_track(record.trak_);
  EXPECT_EQ(captions, 1u);
  // The video's own record is still the one found for its stream row.
  trov::smil_switch_t const* video = ism->find_track_for_stream(1, "cam.ismv");
  ASSERT_NE(video, nullptr);
  EXPECT_TRUE(trov::is_video(video->trak_));

  // Without captions no such track appears.
  temp_dir_t plain;
  post(plain.file("live.isml"), "Streams(cam)", cmaf_media().bytes);
  for(trov::smil_switch_t const& record : read_manifest(plain.file("live.isml"))->tracks_)
    EXPECT_FALSE(trov::is_caption_track(record.trak_));
}

// ---------------------------------------------------------------------------
// One writer per stream name

TEST_F(ingest_test, second_writer_of_a_stream_name_is_refused_after_a_bounded_wait)
{
  request_t first(isml_, "Streams(cam)");
  auto writer = trov::create_pubpoint_input_stream(first.context);

  // Another thread, as another worker of the server would be.
  std::string text;
  trov_result code = TROV_OK;
  auto const start = std::chrono::steady_clock::now();
  std::thread([&] {
    request_t second(isml_, "Streams(cam)");
    try
    {
      trov::create_pubpoint_stream(second.context, 300);
    }
    catch(trov::exception const& e)
    {
      code = e.get_result();
      text = e.what();
    }
  }).join();
  auto const waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(code, TROV_409);
  EXPECT_EQ(text, "Stream cam.ismv is being written by another request");
  EXPECT_GE(waited, std::chrono::milliseconds(300));

  // Once the first is done the name is free again.
  writer.reset();
  std::thread([&] {
    request_t third(isml_, "Streams(cam)");
    EXPECT_NE(trov::create_pubpoint_stream(third.context, 300), nullptr);
  }).join();
}

TEST_F(ingest_test, two_stream_names_store_in_parallel)
{
  REQUIRE_MEDIA_PEERS();
  std::string const body = cmaf_media().bytes + end_of_stream_box;
  // The first request makes the publishing point; then two encoders push.
  { request_t request(isml_, "Streams(a)"); trov::create_pubpoint_input_stream(request.context); }
  std::atomic<int> failures(0);
  auto push = [&](char const* file) {
    try
    {
      post(isml_, file, body, {}, 1000);
    }
    catch(std::exception const& e)
    {
      ADD_FAILURE() << file << ": " << e.what();
      ++failures;
    }
  };
  std::thread a(push, "Streams(a)");
  std::thread b(push, "Streams(b)");
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);

  std::size_t const trafs = count_trafs(cmaf_media().bytes);
  std::vector<stored_row_t> const rows = stored_rows(db_);
  EXPECT_EQ(rows.size(), 2 * trafs);
  for(char const* name : {"a.ismv", "b.ismv"})
  {
    std::vector<stored_row_t> mine;
    for(stored_row_t const& row : rows)
      if(row.name == name)
        mine.push_back(row);
    EXPECT_EQ(mine.size(), trafs) << name;
    expect_rows_point_at_fragments(mine, trov_test::read_text_file(dir_.file(std::string("live.isml.d/") + name)));
  }
  // Both announcements reached the manifest.
  EXPECT_EQ(read_manifest(isml_)->tracks_.size(), 4u);
  EXPECT_EQ(query_text(db_, "pragma integrity_check"), "ok");
}

} // namespace
