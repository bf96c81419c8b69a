// What a live publishing point lists holds still over its whole life, as
// players that reload it rely on: real-time ffmpeg encoders push into
// points of one httpd while a watch (live_timeline_watch.h) reads each
// point's MPD and HLS playlists every half second, from before the first
// push until the point has ended and its MPD turned static, and checks
// every answer and every answer against those before it. Each point lives
// one of the lives careless encoders give a point:
// - one encoder from its start to its end, on each clock;
// - a take-over: an encoder stamping the wall clock killed, and a new one
//   a second and a half later whose audio starts 4 s after its video, with
//   a short and a long DVR window, both archiving;
// - an outage longer than the DVR window;
// - an encoder stamping from zero that returns twice, each time from zero
//   with other media, on a point restarting for it;
// - a push from zero killed, and another one from zero with other media
//   that the point refuses (it does not restart for encoders) and that
//   pushes on to its end regardless;
// - a recording pushed again whole after its first push died, in the
//   same kind of fragments and in the other.
// The points live side by side. The watch itself is checked on documents
// served as they are, replaced between its reloads: it reports each
// invariant they break, and nothing while they are sound.

#include "ingest_test_util.h"
#include "live_timeline_watch.h"
#include "module_suite.h"
#include "module_test_util.h"
#include "support/child_process.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using trov_test::live_timeline_watch_t;

// What an encoder pushes: a test picture and tone of its own (each
// `source` other bytes), for `seconds`, in real time.
struct encoder_spec_t
{
  int seconds = 60;
  int source = 0;
  // Stamped with the wall clock, else from zero.
  bool wall_clock = false;
  // Seconds the audio starts after the video.
  int audio_late = 0;
  // Pushed as the media are made (-re), else as fast as ffmpeg goes.
  bool real_time = true;
  char const* format = "-f ismv -movflags isml+frag_keyframe";
  // A file pushed as it is instead (its streams copied).
  std::string file{};
};

std::string wall_clock_now()
{
  double const now = std::chrono::duration<double>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", now);
  return text;
}

std::string encoder_command(std::string const& url, encoder_spec_t const& spec)
{
  std::string const ffmpeg = std::string("exec ffmpeg -nostdin -hide_banner -loglevel error") +
                             (spec.real_time ? " -re" : "");
  if(!spec.file.empty())
    return ffmpeg + " -i '" + spec.file + "' -c copy " + spec.format + " -method POST '" + url +
           "'";
  static char const* const pictures[] = {"testsrc2", "testsrc", "smptebars", "rgbtestsrc"};
  static char const* const tones[] = {"440", "660", "880", "550"};
  std::string command = ffmpeg + " -f lavfi -i " +
    pictures[spec.source % 4] + "=size=320x180:rate=25";
  if(spec.audio_late != 0)
    command += " -itsoffset " + std::to_string(spec.audio_late);
  command += std::string(" -f lavfi -i sine=frequency=") + tones[spec.source % 4] +
             ":sample_rate=48000 -t " + std::to_string(spec.seconds) +
             " -c:v libx264 -preset ultrafast -tune zerolatency -g 50 -keyint_min 50"
             " -sc_threshold 0 -pix_fmt yuv420p -c:a aac -b:a 64k";
  if(spec.wall_clock)
    command += " -output_ts_offset " + wall_clock_now();
  return command + " " + spec.format + " -method POST '" + url + "'";
}

// One ffmpeg encoder running; killed (as it crashes) when dropped.
class push_t
{
public:
  push_t(std::string const& url, encoder_spec_t const& spec, std::string const& log)
  {
    std::string const command = encoder_command(url, spec) + " 2>>'" + log + "'";
    pid_ = trov_test::start_child([&command] {
      ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      return 127;
    });
  }
  ~push_t() { kill(); }

  push_t(push_t const&) = delete;
  push_t& operator=(push_t const&) = delete;

  bool started() const { return pid_ > 0; }

  // As an encoder crashes: no end of stream.
  void kill()
  {
    if(pid_ > 0)
      ::kill(pid_, SIGKILL);
    wait();
  }

  // Until its input ends and it has ended its stream (a bounded wait).
  void wait()
  {
    if(pid_ > 0)
      trov_test::wait_child(pid_, 120000);
    pid_ = 0;
  }

private:
  pid_t pid_ = 0;
};

// The life of one point, told to its encoders.
class life_t
{
public:
  life_t(std::string url, std::string log) : url_(std::move(url)), log_(std::move(log)) {}

  void push(encoder_spec_t const& spec)
  {
    encoder_ = std::make_unique<push_t>(url_, spec, log_);
    started_ = started_ && encoder_->started();
  }
  void kill() { encoder_->kill(); }
  void finish() { encoder_->wait(); }
  static void pause(double seconds)
  {
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<long>(seconds * 1000)));
  }
  bool started() const { return started_; }

private:
  std::string const url_;
  std::string const log_;
  std::unique_ptr<push_t> encoder_;
  bool started_ = true;
};

class mod_quillon_live_timeline : public trov_test::module_suite_t<mod_quillon_live_timeline>
{
protected:
  static void SetUpTestSuite()
  {
    media_ = new trov_test::temp_folder_t("quillon-live-timeline");
    std::string output;
    if(!note_media(trov_test::run_capturing(
                     "ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i "
                     "testsrc2=size=320x180:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000"
                     " -t 16 -c:v libx264 -preset ultrafast -g 50 -keyint_min 50 -sc_threshold 0"
                     " -pix_fmt yuv420p -c:a aac -b:a 64k -f ismv -movflags isml+frag_keyframe '" +
                       recorded() + "'",
                     output),
                   output))
      return;
    start_live_server();
  }

  // A recorded push, 16 s.
  static std::string recorded() { return media_->path() + "/recorded.ismv"; }

  std::vector<std::string> missing_peers() const override
  {
    return {trov_test::missing_program("xmllint --version", "no xmllint"),
            trov_test::m3u8_parser_unavailable_reason()};
  }
};

struct scenario_t
{
  char const* point;
  // The first push's query: the point's options.
  char const* options;
  std::function<void(life_t&)> life;
  // Whether the life ends the point (its MPD turns static).
  bool ends = true;
  // A status one of its pushes is answered.
  char const* answered = nullptr;

  bool started = false;
  bool turned_static = false;
  std::string report{};
  std::string encoders{};
};

TEST_F(mod_quillon_live_timeline, what_a_point_lists_holds_over_its_life)
{
  auto const take_over = [](life_t& life) {
    life.push({60, 0, true});
    life_t::pause(12);
    life.kill();
    life_t::pause(1.5);
    encoder_spec_t late_audio{20, 1, true};
    late_audio.audio_late = 4;
    life.push(late_audio);
    life.finish();
  };
  auto const repeated = [](char const* first_format) {
    return [first_format](life_t& life) {
      encoder_spec_t first{};
      first.file = recorded();
      first.format = first_format;
      life.push(first);
      life_t::pause(8);
      life.kill();
      life_t::pause(1);
      encoder_spec_t again{};
      again.file = recorded();
      again.real_time = false;
      life.push(again);
      life.finish();
    };
  };
  std::vector<scenario_t> scenarios = {
    // One encoder from start to end, on each clock.
    {"clean-wall", "", [](life_t& life) {
       life.push({10, 0, true});
       life.finish();
     }},
    {"clean-zero", "", [](life_t& life) {
       life.push({10, 0, false});
       life.finish();
     }},
    {"takeover-30", "?archiving=true&dvr_window_length=30", take_over},
    {"takeover-300", "?archiving=true&dvr_window_length=300", take_over},
    {"outage", "?dvr_window_length=10",
     [](life_t& life) {
       life.push({60, 0, true});
       life_t::pause(10);
       life.kill();
       life_t::pause(15);
       life.push({10, 1, true});
       life.finish();
     }},
    {"second-return", "?restart_on_encoder_reconnect=true",
     [](life_t& life) {
       life.push({60, 0, false});
       life_t::pause(10);
       life.kill();
       life_t::pause(5);
       life.push({60, 1, false});
       life_t::pause(10);
       life.kill();
       life_t::pause(5);
       life.push({8, 2, false});
       life.finish();
     }},
    // The refused push ends its body: the point, whose encoder was killed,
    // goes on as it was, neither ended nor emptied.
    {"refused", "",
     [](life_t& life) {
       encoder_spec_t first{60, 0, false};
       first.format = "-f ismv -movflags frag_keyframe";
       life.push(first);
       life_t::pause(8);
       life.kill();
       life_t::pause(1);
       // All at once: the whole body, its end of stream included, is sent
       // before the point answers.
       encoder_spec_t refused{8, 1, false};
       refused.real_time = false;
       life.push(refused);
       life.finish();
       life_t::pause(10);
     },
     false, "409"},
    // The recording pushed again, whole, after its first push (in one
    // kind of fragments or the other) died: what it repeats is taken as
    // sent again, the rest is new, and its end ends the point.
    {"repeated-isml", "", repeated("-f ismv -movflags isml+frag_keyframe")},
    {"repeated-frag", "", repeated("-f ismv -movflags frag_keyframe")},
  };

  std::vector<std::thread> lives;
  for(scenario_t& s : scenarios)
  {
    lives.emplace_back([&s] {
      std::string const point_url = httpd_->url(std::string("/live/") + s.point + ".isml");
      std::string const folder = media_->path() + "/" + s.point;
      media_->write_file(std::string(s.point) + "/.keep", "");
      std::string const log = folder + "/encoders.log";
      live_timeline_watch_t watch(point_url, s.point, folder);
      watch.start();
      life_t life(point_url + "/Streams(cam)" + s.options, log);
      s.life(life);
      s.started = life.started();
      // An ended point's MPD stays dynamic a while for an encoder that
      // takes over.
      s.turned_static = s.ends ? watch.wait_for_static(40) : watch.seen_static();
      watch.stop();
      s.report = watch.report();
      s.encoders = trov_test::read_text_file(log);
    });
  }
  for(std::thread& life : lives)
    life.join();

  for(scenario_t const& s : scenarios)
  {
    SCOPED_TRACE(s.point);
    ASSERT_TRUE(s.started);
    EXPECT_EQ(s.turned_static, s.ends) << "encoders:\n" << s.encoders;
    if(s.answered != nullptr)
    {
      // The access log's line of each request ends in its status.
      std::string const push = std::string("POST /live/") + s.point + ".isml/Streams(cam) ";
      std::string const status = std::string(" ") + s.answered;
      bool found = false;
      for(std::string const& line : trov_test::lines_of(httpd_->access_log()))
        found = found || (line.rfind(push, 0) == 0 && line.size() > status.size() &&
                          line.compare(line.size() - status.size(), status.size(), status) == 0);
      EXPECT_TRUE(found) << push << s.answered << "\n" << httpd_->access_log();
    }
    EXPECT_EQ(s.report, "") << "encoders:\n" << s.encoders;
  }
}

// The watch itself, on answers it is given: documents the server serves as
// they are, replaced between reloads. Two sound reloads (the window slides
// on) break nothing; then every invariant broken at once is reported.
TEST_F(mod_quillon_live_timeline, the_watch_reports_each_broken_invariant)
{
  struct answers_t
  {
    std::string anchor;
    std::string period_start;
    std::string timeline;
    bool utc_timing_first;
    std::string playlist;
    bool variant;
  };
  auto const mpd = [](answers_t const& a) {
    std::string const utc_timing =
      "<UTCTiming schemeIdUri=\"urn:mpeg:dash:utc:direct:2014\" value=\"2026-01-01T00:00:09Z\"/>";
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"dynamic\" minBufferTime=\"PT2S\""
           " availabilityStartTime=\"" + a.anchor + "\""
           " profiles=\"urn:mpeg:dash:profile:isoff-live:2011\">" +
           (a.utc_timing_first ? utc_timing : "") +
           (a.timeline.empty()
              ? std::string()
              : "<Period id=\"1\" start=\"" + a.period_start + "\">"
                "<AdaptationSet contentType=\"video\" mimeType=\"video/mp4\">"
                "<SegmentTemplate timescale=\"1\" media=\"v-$Time$.m4s\" initialization=\"v.mp4\">"
                "<SegmentTimeline>" + a.timeline + "</SegmentTimeline></SegmentTemplate>"
                "<Representation id=\"v\" bandwidth=\"1000\"/></AdaptationSet></Period>") +
           (a.utc_timing_first ? "" : utc_timing) + "</MPD>\n";
  };
  std::vector<answers_t> const answers = {
    {"2026-01-01T00:00:00Z", "PT0S", "<S t=\"0\" d=\"2\" r=\"1\"/>", false,
     "#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:2,\ns-0.ts\n#EXTINF:2,\ns-1.ts\n",
     true},
    {"2026-01-01T00:00:00Z", "PT0S", "<S t=\"2\" d=\"2\" r=\"1\"/>", false,
     "#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:1\n#EXTINF:2,\ns-1.ts\n#EXTINF:2,\ns-2.ts\n",
     true},
    {"2026-01-01T00:00:03Z", "PT1S", "<S t=\"2\" d=\"2\"/><S t=\"4\" d=\"3\"/>", true,
     "#EXT-X-TARGETDURATION:3\n#EXT-X-MEDIA-SEQUENCE:0\n#EXT-X-KEY:METHOD=AES-128\n"
     "#EXTINF:0,\ns-0.ts\n#EXTINF:4,\ns-2.ts\n",
     true},
    {"2026-01-01T00:00:03Z", "PT1S", "", false, "", false},
  };
  std::string const folder = httpd_->document_root() + "/watched";
  auto const serve = [&folder](std::string const& name, std::string const& body) {
    // Whole documents only: written beside, then moved in place.
    httpd_->write_document("watched/next-" + name, body);
    ASSERT_EQ(std::rename((folder + "/next-" + name).c_str(), (folder + "/" + name).c_str()), 0);
  };
  media_->write_file("watch/.keep", "");
  live_timeline_watch_t watch(httpd_->url("/watched"), "point", media_->path() + "/watch");
  for(std::size_t i = 0; i != answers.size(); ++i)
  {
    answers_t const& a = answers[i];
    serve("point.mpd", mpd(a));
    serve("point.m3u8", "#EXTM3U\n" + std::string(a.variant ? "#EXT-X-STREAM-INF:BANDWIDTH=1000\n"
                                                              "v.m3u8\n" : ""));
    if(!a.playlist.empty())
      serve("v.m3u8", "#EXTM3U\n" + a.playlist);
    if(i == 0)
      watch.start();
    life_t::pause(1.2);
    if(i == 1)
    {
      ASSERT_EQ(watch.report(), "");
    }
  }
  watch.stop();
  std::string const report = watch.report();
  for(char const* kind :
      {"availabilityStartTime changed", "a Period changed its start", "a segment changed its time",
       "MPD not valid in structure", "MPD without a Period", "media sequence went back",
       "#EXT-X-TARGETDURATION changed", "EXTINF of 0", "EXTINF rounded above the target duration",
       "a media sequence number changed its URI", "a segment URI changed its media sequence number",
       "m3u8-parser warns", "master playlist lists no variant"})
    EXPECT_NE(report.find(std::string("* ") + kind + " ["), std::string::npos) << kind << "\n"
                                                                             << report;
}

} // namespace
