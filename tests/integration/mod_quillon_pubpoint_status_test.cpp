// The status documents of a publishing point (state, archive, statistics)
// read through the real module while ffmpeg pushes into it in real time
// and after it ended: the state word idle before the first push, started
// during it and stopped after; the archive's `c` ranges against the
// `fragments` rows the sqlite3 shell reads, one range per track after one
// push and two once a second push (allowed by restart_on_encoder_reconnect)
// continues the same streams later in media time; the statistics of each
// stream row. Every document passes xmllint, and no answer is kept: two
// reads a second apart carry different "updated" times.

#include "ingest_test_util.h"
#include "module_suite.h"
#include "module_test_util.h"

#include "core/mp4_time.h"
#include "live/pubpoint_status_document.h"

#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using boost::property_tree::ptree;
using trov_test::http_answer_t;
using trov_test::http_request;
using trov_test::run_capturing;

// Each push: real time, so that the point is seen started while it runs.
constexpr int push_seconds = 6;
// The second push's media start, past the first push's end: the gap.
constexpr int second_push_offset = 20;

// A publishing point before any ingest: its manifest alone, without
// tracks, letting an encoder continue its ended streams later.
std::string const empty_point =
  "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
  "<smil xmlns=\"http://www.w3.org/2001/SMIL20/Language\">\n"
  "  <head>\n"
  "    <meta name=\"restart_on_encoder_reconnect\" content=\"true\" />\n"
  "  </head>\n"
  "  <body>\n"
  "    <switch>\n"
  "    </switch>\n"
  "  </body>\n"
  "</smil>\n";

class mod_quillon_pubpoint_status : public trov_test::module_suite_t<mod_quillon_pubpoint_status>
{
protected:
  static void SetUpTestSuite()
  {
    if(!make_pushed_source("quillon-pubpoint-status", push_seconds))
      return;
    start_live_server();
  }

  std::vector<std::string> missing_peers() const override
  {
    return { trov_test::missing_program("sqlite3 -version", "no sqlite3"),
             trov_test::missing_program("xmllint --version", "no xmllint") };
  }

  // The URL path of a point's command.
  static std::string command(std::string const& point, char const* name)
  {
    return "/live/" + point + ".isml/" + name;
  }

  static std::string database(std::string const& point)
  {
    return httpd_->document_root() + "/live/" + point + ".db3";
  }

  // Writes the point's manifest as an operator creates it (writable by the
  // server, which adds the tracks).
  static void create_point(std::string const& point)
  {
    std::string const path = httpd_->write_document("live/" + point + ".isml", empty_point);
    ::chmod(path.c_str(), 0666);
    // Writing a document opens its folder to reading only.
    ::chmod((httpd_->document_root() + "/live").c_str(), 0777);
  }

  // Pushes the source as a Smooth-style encoder does (one chunked POST, the
  // end of stream at its end), its media starting at `offset` seconds.
  static std::thread push(std::string const& point, int offset, bool& ok, std::string& output)
  {
    std::string const command =
      "timeout -k 5 60 ffmpeg -nostdin -hide_banner -loglevel error -re -i '" + source() +
      "' -c copy -output_ts_offset " + std::to_string(offset) +
      " -f ismv -movflags isml+frag_keyframe -method POST '" +
      httpd_->url("/live/" + point + ".isml/Streams(cam)") + "'";
    return std::thread([command, &ok, &output] { ok = run_capturing(command, output); });
  }

  // A status document: 200, text/xml, passing xmllint.
  http_answer_t get_document(std::string const& path)
  {
    http_answer_t const answer = http_request(httpd_->url(path));
    EXPECT_EQ(answer.status, 200) << path << "\n" << answer.body << "\n" << httpd_->error_log();
    EXPECT_EQ(answer.header("content-type").rfind("text/xml", 0), 0u) << path;
    EXPECT_TRUE(answer.has("last-modified")) << path;
    EXPECT_TRUE(answer.has("expires")) << path;
    std::string const file = media_->write_file("document.xml", answer.body);
    std::string output;
    EXPECT_TRUE(run_capturing("xmllint --noout '" + file + "' 2>&1", output))
      << path << "\n" << output << "\n" << answer.body;
    return answer;
  }

  // The content of the state document's "state" meta.
  std::string state_of(std::string const& point)
  {
    ptree const document = trov_test::parse_status_document(get_document(command(point, "state")).body);
    for(auto const& child : document.get_child("smil.head"))
    {
      if(child.second.get<std::string>("<xmlattr>.name", "") == "state")
        return child.second.get<std::string>("<xmlattr>.content");
    }
    return "(no state meta)";
  }

  // Polls the state (bounded) until it reads `wanted`; the last one read.
  std::string wait_for_state(std::string const& point, std::string const& wanted)
  {
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string state = state_of(point);
    while(state != wanted && std::chrono::steady_clock::now() < deadline)
    {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      state = state_of(point);
    }
    return state;
  }

  // track id -> the `c` ranges of the archive document.
  trov_test::archive_t archive_of(std::string const& point)
  {
    return trov_test::archive_ranges(get_document(command(point, "archive")).body);
  }

  // track id -> the stored fragments as the archive must list them.
  static trov_test::archive_t stored_ranges(std::string const& point)
  {
    std::map<uint32_t, std::vector<std::pair<uint64_t, uint64_t>>> fragments;
    std::map<uint32_t, uint64_t> timescales;
    for(std::string const& line : trov_test::lines_of(trov_test::sqlite(
          database(point), "select s.track_id, s.timescale, f.time, f.duration from fragments f"
                           " join streams s on s.id = f.stream_id order by s.track_id, f.time")))
    {
      std::istringstream in(line);
      uint32_t track_id = 0;
      uint64_t timescale = 0;
      uint64_t time = 0;
      uint64_t duration = 0;
      char bar = 0;
      in >> track_id >> bar >> timescale >> bar >> time >> bar >> duration;
      timescales[track_id] = timescale;
      fragments[track_id].emplace_back(time, duration);
    }
    trov_test::archive_t ranges;
    for(auto const& track : fragments)
      ranges[track.first] = trov_test::expected_ranges(track.second, timescales[track.first]);
    return ranges;
  }

  // name/track id -> the param values of each statistics element.
  std::map<std::string, std::map<std::string, std::string>> statistics_of(std::string const& point)
  {
    std::map<std::string, std::map<std::string, std::string>> streams;
    ptree const document = trov_test::parse_status_document(get_document(command(point, "statistics")).body);
    for(auto const& element : document.get_child("smil.body"))
    {
      std::map<std::string, std::string> params;
      params["element"] = element.first;
      params["src"] = element.second.get<std::string>("<xmlattr>.src");
      for(auto const& child : element.second)
        if(child.first == "param")
          params[child.second.get<std::string>("<xmlattr>.name")] =
            child.second.get<std::string>("<xmlattr>.value");
      streams[params["src"] + "/" + params["trackID"]] = params;
    }
    return streams;
  }

  // The stream rows as the sqlite3 shell reads them: name/track id ->
  // track name, state, duration, updated_at.
  static std::map<std::string, std::vector<std::string>> stream_rows(std::string const& point)
  {
    std::map<std::string, std::vector<std::string>> rows;
    for(std::string const& line : trov_test::lines_of(trov_test::sqlite(
          database(point),
          "select name, track_id, track_name, state, duration, updated_at from streams")))
    {
      std::vector<std::string> fields;
      std::istringstream in(line);
      for(std::string field; std::getline(in, field, '|');)
        fields.push_back(field);
      if(fields.size() == 6)
        rows[fields[0] + "/" + fields[1]] = {fields[2], fields[3], fields[4], fields[5]};
    }
    return rows;
  }

  // Every statistics element against its stream row. While the encoder
  // runs the rows move on between the two reads: only the words are
  // checked then.
  void expect_statistics(std::string const& point, bool running)
  {
    auto const streams = statistics_of(point);
    auto const rows = stream_rows(point);
    ASSERT_EQ(streams.size(), rows.size());
    ASSERT_EQ(streams.size(), 2u) << httpd_->error_log();
    for(auto const& row : rows)
    {
      SCOPED_TRACE(row.first);
      ASSERT_EQ(streams.count(row.first), 1u);
      auto const& params = streams.at(row.first);
      std::string const& state = row.second[1];
      std::string const& duration = row.second[2];
      EXPECT_EQ(params.at("src"), "cam.ismv");
      EXPECT_EQ(params.at("element"), row.first == "cam.ismv/1" ? "video" : "audio");
      EXPECT_EQ(params.at("trackName"), row.second[0]);
      if(running)
      {
        EXPECT_TRUE(params.at("state") == "idle" || params.at("state") == "started")
          << params.at("state");
        continue;
      }
      EXPECT_EQ(params.at("state"), state == "1"       ? "stopped"
                                    : duration != "0" ? "started"
                                                      : "idle");
      EXPECT_EQ(params.at("duration"), duration);
      EXPECT_EQ(params.at("updated"), trov::to_iso8601(std::stoull(row.second[3])));
    }
  }
};

// One point through its life: idle, started while ffmpeg pushes, stopped
// after; its archive one range per track, then two after a later push.
TEST_F(mod_quillon_pubpoint_status, state_archive_and_statistics_through_two_pushes)
{
  std::string const point = "status";
  create_point(point);
  EXPECT_EQ(state_of(point), "idle");
  EXPECT_TRUE(archive_of(point).empty());
  EXPECT_TRUE(statistics_of(point).empty());

  bool pushed = false;
  std::string push_output;
  std::thread encoder = push(point, 0, pushed, push_output);
  EXPECT_EQ(wait_for_state(point, "started"), "started") << httpd_->error_log();
  // While it runs: whole documents, every row started.
  archive_of(point);
  expect_statistics(point, true);
  encoder.join();
  ASSERT_TRUE(pushed) << push_output << "\n" << httpd_->error_log();

  // ffmpeg may exit before the server has finished the body it sent.
  EXPECT_EQ(wait_for_state(point, "stopped"), "stopped");
  expect_statistics(point, false);
  auto const first = archive_of(point);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first, stored_ranges(point));
  for(auto const& track : first)
    EXPECT_EQ(track.second.size(), 1u) << track.first;

  encoder = push(point, second_push_offset, pushed, push_output);
  encoder.join();
  ASSERT_TRUE(pushed) << push_output << "\n" << httpd_->error_log();
  EXPECT_EQ(wait_for_state(point, "stopped"), "stopped");
  auto const second = archive_of(point);
  EXPECT_EQ(second, stored_ranges(point));
  for(auto const& track : second)
  {
    SCOPED_TRACE(track.first);
    ASSERT_EQ(track.second.size(), 2u);
    EXPECT_EQ(track.second.front(), first.at(track.first).front());
  }
}

// The documents change with the clock: no process keeps one.
TEST_F(mod_quillon_pubpoint_status, documents_are_never_kept)
{
  std::string const point = "clock";
  create_point(point);
  for(char const* name : {"state", "archive", "statistics"})
  {
    SCOPED_TRACE(name);
    http_answer_t const before = get_document(command(point, name));
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    http_answer_t const after = get_document(command(point, name));
    auto updated = [](std::string const& body) {
      ptree const document = trov_test::parse_status_document(body);
      return document.get_child("smil.head").front().second.get<std::string>("<xmlattr>.content");
    };
    EXPECT_NE(updated(before.body), updated(after.body));
    EXPECT_NE(before.header("last-modified"), after.header("last-modified"));
  }
}

// A point whose database cannot be read has no state: 503 with the reason,
// never a state word that would let it be deleted.
TEST_F(mod_quillon_pubpoint_status, unreadable_state_is_503)
{
  std::string const point = "broken";
  create_point(point);
  httpd_->write_document("live/" + point + ".db3", std::string(8192, 'x'));
  http_answer_t const answer = http_request(httpd_->url(command(point, "state")));
  EXPECT_EQ(answer.status, 503) << answer.body;
  EXPECT_NE(answer.body.find("Publishing point state unknown"), std::string::npos) << answer.body;
  EXPECT_EQ(answer.body.find("<smil"), std::string::npos);
}

} // namespace
