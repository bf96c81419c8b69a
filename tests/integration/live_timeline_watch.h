#ifndef QUILLON_TESTS_INTEGRATION_LIVE_TIMELINE_WATCH_H
#define QUILLON_TESTS_INTEGRATION_LIVE_TIMELINE_WATCH_H

// Watching a live publishing point as players do, over its whole life: a
// thread reads the point's MPD, its HLS master playlist and each media
// playlist the master names every half second until stopped, and checks
// every answer, and every answer against those before it, for what a
// player that reloads them relies on:
//
// - the MPD answers 200 once the point has listed media, with at least one
//   Period holding segments, in the structure of the MPD schema (xmllint
//   against tests/data/mpd_structure.xsd); a static MPD never turns
//   dynamic again;
// - its availabilityStartTime never changes (a static MPD that keeps one
//   keeps the dynamic one's);
// - a Period once listed keeps its id and start;
// - a segment once listed (by Representation, by its name) keeps its time,
//   its duration and its Period, no other segment takes its time, and it
//   leaves the window only from the front, for good (a static MPD may list
//   again what the archive holds; one without an anchor is compared by the
//   first segment it shares with the dynamic ones); within a Period each
//   segment begins where the one before it ends (players stall at holes);
// - each media playlist: once it has listed segments it answers 200 with
//   segments; its media sequence and discontinuity sequence
//   never go back, its target duration never changes, no EXTINF is 0 nor
//   above the target duration once rounded, a media sequence number keeps
//   its URI, duration and discontinuity and a URI its number, an ended
//   playlist stays ended, and m3u8-parser reads every playlist without a
//   warning; the master keeps listing variants.
//
// Every breach is recorded once per kind and subject, with how often it
// was seen and the relevant parts of the earlier and the later answer.
//
//   trov_test::live_timeline_watch_t watch(point_url, "cam", folder);
//   watch.start();
//   ... push, kill, take over, end ...
//   watch.wait_for_static(30);
//   watch.stop();
//   EXPECT_EQ(watch.report(), "");

#include "live_test_util.h"
#include "module_test_util.h"
#include "support/json.h"
#include "support/peers.h"

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace trov_test {

/// One invariant broken, as first seen, and how often since.
struct timeline_violation_t
{
  std::string kind;
  /// What broke it: "MPD", a Period, a Representation, a playlist URI.
  std::string subject;
  std::string detail;
  /// The relevant parts of the earlier answer and of the one that broke it.
  std::string before;
  std::string after;
  /// The last time it was seen, when that differs.
  std::string last_detail;
  std::string last_after;
  /// Seconds since the watch started.
  double first_at = 0;
  double last_at = 0;
  std::size_t times = 0;
};

namespace timeline_watch {

/// "PnDTnHnMn.nS" in seconds; -1 when it is not one.
inline double duration_seconds(std::string const& text)
{
  std::smatch m;
  static std::regex const pattern(
    "P(?:([0-9]+)D)?(?:T(?:([0-9]+)H)?(?:([0-9]+)M)?(?:([0-9.]+)S)?)?");
  if(text.empty() || !std::regex_match(text, m, pattern))
    return -1;
  auto part = [&m](int i) { return m[i].matched ? std::stod(m[i]) : 0.0; };
  return ((part(1) * 24 + part(2)) * 60 + part(3)) * 60 + part(4);
}

inline std::string fixed(double value, int decimals = 3)
{
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

/// One segment of an MPD: its name (the media template filled in), its
/// Period, and its start and duration in seconds from the availability
/// start (Period start plus its time over the timescale).
struct mpd_segment_t
{
  std::string name;
  std::string period;
  double start = 0;
  double duration = 0;
  /// The SegmentTimeline entry it came from, as t, d and r.
  std::string entry;

  std::string text() const
  {
    return name + " at " + fixed(start) + " for " + fixed(duration) + " in Period " + period +
           " (" + entry + ")";
  }
};

struct mpd_period_t
{
  std::string id;
  std::string start_text;
  double start = -1;
};

/// What the watch reads of an MPD.
struct mpd_reading_t
{
  std::string error;
  std::string type;
  std::string availability_start;
  std::vector<mpd_period_t> periods;
  /// By Representation id, in order.
  std::map<std::string, std::vector<mpd_segment_t>> segments;
  /// Seconds added to every time to put it on the first dynamic answer's
  /// anchor.
  double shift = 0;

  void move_by(double seconds)
  {
    shift += seconds;
    for(mpd_period_t& p : periods)
      p.start += seconds;
    for(auto& r : segments)
      for(mpd_segment_t& s : r.second)
        s.start += seconds;
  }

  std::size_t segment_count() const
  {
    std::size_t n = 0;
    for(auto const& r : segments)
      n += r.second.size();
    return n;
  }

  /// One line: type, anchor, and each Period with each Representation's
  /// first and last segment there.
  std::string summary() const
  {
    if(!error.empty())
      return "unreadable: " + error;
    std::string text = "type=" + type + " availabilityStartTime=" +
                       (availability_start.empty() ? "-" : availability_start);
    if(shift != 0)
      text += " (times below moved by " + fixed(shift) + " s onto the first anchor)";
    if(periods.empty())
      text += " no Period";
    for(mpd_period_t const& p : periods)
    {
      text += "\n    Period id=" + p.id + " start=" + (p.start_text.empty() ? "-" : p.start_text);
      for(auto const& r : segments)
      {
        std::size_t n = 0;
        mpd_segment_t const* first = nullptr;
        mpd_segment_t const* last = nullptr;
        for(mpd_segment_t const& s : r.second)
          if(s.period == p.id)
          {
            first = first != nullptr ? first : &s;
            last = &s;
            ++n;
          }
        if(n != 0)
          text += "\n      " + r.first + ": " + std::to_string(n) + " segments " +
                  fixed(first->start) + ".." + fixed(last->start + last->duration);
      }
    }
    return text;
  }
};

inline std::string attribute(boost::property_tree::ptree const& element, char const* name)
{
  return element.get<std::string>(std::string("<xmlattr>.") + name, "");
}

inline std::string replace_all(std::string text, std::string const& from, std::string const& to)
{
  for(std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

/// The segments one SegmentTemplate's timeline lists for a Representation.
inline void read_timeline(boost::property_tree::ptree const& segment_template,
                          std::string const& representation, std::string const& bandwidth,
                          mpd_period_t const& period, std::vector<mpd_segment_t>& segments)
{
  double const timescale = std::stod("0" + attribute(segment_template, "timescale"));
  double const offset = std::stod("0" + attribute(segment_template, "presentationTimeOffset"));
  std::string const start_number = attribute(segment_template, "startNumber");
  uint64_t number = start_number.empty() ? 1 : std::stoull(start_number);
  std::string const media = replace_all(
    replace_all(attribute(segment_template, "media"), "$RepresentationID$", representation),
    "$Bandwidth$", bandwidth);
  auto const timeline = segment_template.get_child_optional("SegmentTimeline");
  if(!timeline || timescale <= 0)
    return;
  double t = 0;
  for(auto const& s : *timeline)
  {
    if(s.first != "S")
      continue;
    std::string const t_text = attribute(s.second, "t");
    double const d = std::stod("0" + attribute(s.second, "d"));
    long const r = std::stol("0" + attribute(s.second, "r"));
    t = t_text.empty() ? t : std::stod(t_text);
    std::string const entry =
      "<S t=\"" + (t_text.empty() ? std::string("-") : t_text) + "\" d=\"" +
      attribute(s.second, "d") + "\" r=\"" + attribute(s.second, "r") + "\"/>";
    for(long i = 0; i <= std::max(r, 0L); ++i, t += d, ++number)
    {
      mpd_segment_t segment;
      segment.name = replace_all(replace_all(media, "$Time$", fixed(t, 0)), "$Number$",
                                 std::to_string(number));
      segment.period = period.id;
      segment.start = period.start + (t - offset) / timescale;
      segment.duration = d / timescale;
      segment.entry = entry;
      segments.push_back(segment);
    }
  }
}

inline mpd_reading_t read_mpd(std::string const& body)
{
  mpd_reading_t reading;
  boost::property_tree::ptree tree;
  try
  {
    std::istringstream in(body);
    boost::property_tree::read_xml(in, tree);
  }
  catch(std::exception const& e)
  {
    reading.error = e.what();
    return reading;
  }
  auto const mpd = tree.get_child_optional("MPD");
  if(!mpd)
  {
    reading.error = "no MPD element";
    return reading;
  }
  reading.type = attribute(*mpd, "type");
  reading.availability_start = attribute(*mpd, "availabilityStartTime");
  double next_start = 0;
  for(auto const& p : *mpd)
  {
    if(p.first != "Period")
      continue;
    mpd_period_t period;
    period.id = attribute(p.second, "id");
    period.start_text = attribute(p.second, "start");
    period.start = period.start_text.empty() ? next_start : duration_seconds(period.start_text);
    double const duration = duration_seconds(attribute(p.second, "duration"));
    next_start = duration >= 0 ? period.start + duration : -1;
    reading.periods.push_back(period);
    for(auto const& a : p.second)
    {
      if(a.first != "AdaptationSet")
        continue;
      auto const shared = a.second.get_child_optional("SegmentTemplate");
      for(auto const& r : a.second)
      {
        if(r.first != "Representation")
          continue;
        std::string const id = attribute(r.second, "id");
        auto const own = r.second.get_child_optional("SegmentTemplate");
        if(own || shared)
          read_timeline(own ? *own : *shared, id, attribute(r.second, "bandwidth"), period,
                        reading.segments[id]);
      }
    }
  }
  return reading;
}

struct hls_segment_t
{
  uint64_t sequence = 0;
  std::string uri;
  double duration = 0;
  std::string extinf;
  /// Its discontinuity sequence number.
  uint64_t discontinuity = 0;
  bool gap = false;

  std::string text() const
  {
    return std::to_string(sequence) + ": " + extinf + (gap ? " #EXT-X-GAP" : "") + " " + uri +
           " (discontinuity " + std::to_string(discontinuity) + ")";
  }
};

/// What the watch reads of a media playlist.
struct hls_reading_t
{
  long target = -1;
  uint64_t media_sequence = 0;
  uint64_t discontinuity_sequence = 0;
  bool ended = false;
  std::vector<hls_segment_t> segments;

  std::string summary() const
  {
    std::string text = "#EXT-X-TARGETDURATION:" + std::to_string(target) +
                       " #EXT-X-MEDIA-SEQUENCE:" + std::to_string(media_sequence) +
                       " #EXT-X-DISCONTINUITY-SEQUENCE:" + std::to_string(discontinuity_sequence) +
                       ", " + std::to_string(segments.size()) + " segments";
    if(!segments.empty())
      text += " " + std::to_string(segments.front().sequence) + ".." +
              std::to_string(segments.back().sequence) + ", last " + segments.back().text();
    return text + (ended ? ", #EXT-X-ENDLIST" : "");
  }
};

inline hls_reading_t read_playlist(std::string const& body)
{
  hls_reading_t reading;
  auto value = [](std::string const& line) { return line.substr(line.find(':') + 1); };
  bool discontinuity = false;
  bool gap = false;
  double duration = -1;
  std::string extinf;
  uint64_t discontinuities = 0;
  for(std::string line : lines_of(body))
  {
    if(!line.empty() && line.back() == '\r')
      line.pop_back();
    if(line.rfind("#EXT-X-TARGETDURATION:", 0) == 0)
      reading.target = std::atol(value(line).c_str());
    else if(line.rfind("#EXT-X-MEDIA-SEQUENCE:", 0) == 0)
      reading.media_sequence = std::stoull("0" + value(line));
    else if(line.rfind("#EXT-X-DISCONTINUITY-SEQUENCE:", 0) == 0)
      reading.discontinuity_sequence = std::stoull("0" + value(line));
    else if(line == "#EXT-X-DISCONTINUITY")
      discontinuity = true;
    else if(line == "#EXT-X-GAP")
      gap = true;
    else if(line == "#EXT-X-ENDLIST")
      reading.ended = true;
    else if(line.rfind("#EXTINF:", 0) == 0)
    {
      extinf = line;
      duration = std::atof(value(line).c_str());
    }
    else if(!line.empty() && line[0] != '#')
    {
      discontinuities += discontinuity ? 1 : 0;
      hls_segment_t segment;
      segment.sequence = reading.media_sequence + reading.segments.size();
      segment.uri = line;
      segment.duration = duration;
      segment.extinf = extinf;
      segment.discontinuity = reading.discontinuity_sequence + discontinuities;
      segment.gap = gap;
      reading.segments.push_back(segment);
      discontinuity = gap = false;
      duration = -1;
      extinf.clear();
    }
  }
  return reading;
}

inline std::string trimmed(std::string const& text, std::size_t size = 400)
{
  return text.size() <= size ? text : text.substr(0, size) + "...";
}

} // namespace timeline_watch

class live_timeline_watch_t
{
public:
  /// Watches the point at `point_url` (".../name.isml"), whose outputs are
  /// named `name`; `folder` keeps each distinct answer for the outside
  /// readers.
  live_timeline_watch_t(std::string point_url, std::string name, std::string folder)
    : base_(std::move(point_url) + "/"), name_(std::move(name)), folder_(std::move(folder))
  {
  }
  ~live_timeline_watch_t() { stop(); }

  live_timeline_watch_t(live_timeline_watch_t const&) = delete;
  live_timeline_watch_t& operator=(live_timeline_watch_t const&) = delete;

  void start()
  {
    began_ = std::chrono::steady_clock::now();
    thread_ = std::thread([this] { run(); });
  }

  /// Stops polling, then has xmllint and m3u8-parser read every distinct
  /// answer kept.
  void stop()
  {
    if(!thread_.joinable())
      return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
    check_mpd_structure();
    check_playlists_parse();
  }

  bool seen_static() const { return seen_static_; }

  /// Waits until the MPD has been static for a couple of reloads, at most
  /// `seconds`; whether it turned static.
  bool wait_for_static(double seconds)
  {
    auto const until = std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    while(!seen_static_ && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if(seen_static_)
      std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    return seen_static_;
  }

  std::vector<timeline_violation_t> violations() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<timeline_violation_t> all;
    for(auto const& v : violations_)
      all.push_back(v.second);
    return all;
  }

  /// Every invariant broken, with the answers that show it; empty when
  /// none was.
  std::string report() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if(violations_.empty())
      return "";
    std::string text = name_ + ": " + std::to_string(violations_.size()) +
                       " invariants broken over " + std::to_string(polls_) +
                       " polls; MPD statuses: " + mpd_statuses_ + "\n";
    for(auto const& entry : violations_)
    {
      timeline_violation_t const& v = entry.second;
      text += "* " + v.kind + " [" + v.subject + "] at " + timeline_watch::fixed(v.first_at, 1) +
              " s" + (v.times > 1 ? " (" + std::to_string(v.times) + " times, last at " +
                                      timeline_watch::fixed(v.last_at, 1) + " s)"
                                  : std::string()) +
              "\n  " + v.detail + "\n";
      if(!v.before.empty())
        text += "  before: " + v.before + "\n";
      if(!v.after.empty())
        text += "  after:  " + v.after + "\n";
      if(!v.last_detail.empty())
        text += "  last seen: " + v.last_detail + "\n  in:     " + v.last_after + "\n";
    }
    return text;
  }

private:
  using clock_t_ = std::chrono::steady_clock;

  struct known_segment_t
  {
    timeline_watch::mpd_segment_t segment;
    std::string answer;
  };

  struct known_hls_segment_t
  {
    timeline_watch::hls_segment_t segment;
    std::string answer;
  };

  // What the watch remembers of one media playlist.
  struct playlist_memory_t
  {
    bool read = false;
    bool listed = false;
    timeline_watch::hls_reading_t last;
    std::string last_summary;
    long first_target = -1;
    std::string first_target_summary;
    std::map<uint64_t, known_hls_segment_t> by_sequence;
    std::map<std::string, uint64_t> sequence_of;
  };

  double seconds() const
  {
    return std::chrono::duration<double>(clock_t_::now() - began_).count();
  }

  void run()
  {
    for(auto next = clock_t_::now();; )
    {
      poll();
      next += std::chrono::milliseconds(500);
      if(next < clock_t_::now())
        next = clock_t_::now();
      std::unique_lock<std::mutex> lock(mutex_);
      if(wake_.wait_until(lock, next, [this] { return stopping_; }))
        return;
    }
  }

  void poll()
  {
    double const at = seconds();
    http_answer_t const mpd = http_request(base_ + name_ + ".mpd");
    http_answer_t const master = http_request(base_ + name_ + ".m3u8");
    std::vector<std::pair<std::string, http_answer_t>> playlists;
    if(master.status == 200)
    {
      std::vector<std::string> const uris = media_playlists_of(master.body);
      if(!uris.empty())
        playlist_uris_ = uris;
    }
    for(std::string const& uri : playlist_uris_)
      playlists.emplace_back(uri, http_request(base_ + uri));
    std::lock_guard<std::mutex> lock(mutex_);
    ++polls_;
    // Media listed by any output: from then on every output must list.
    for(auto const& p : playlists)
      if(p.second.status == 200 && !timeline_watch::read_playlist(p.second.body).segments.empty())
        media_listed_ = true;
    check_master(master, at);
    for(auto const& p : playlists)
      check_playlist(p.first, p.second, at);
    check_mpd(mpd, at);
  }

  void violation(std::string const& kind, std::string const& subject, std::string const& detail,
                 std::string const& before, std::string const& after, double at)
  {
    timeline_violation_t& v = violations_[kind + "\n" + subject];
    if(v.times++ == 0)
    {
      v.kind = kind;
      v.subject = subject;
      v.detail = detail;
      v.before = before;
      v.after = after;
      v.first_at = at;
    }
    else if(detail != v.detail)
    {
      v.last_detail = detail;
      v.last_after = after;
    }
    v.last_at = at;
  }

  // Keeps a distinct answer for the outside readers; returns its file.
  std::string keep(std::map<std::string, std::string>& kept, std::string const& body,
                   char const* extension)
  {
    auto const found = kept.find(body);
    if(found != kept.end())
      return found->second;
    std::string const file = folder_ + "/" + name_ + "-" + std::to_string(++kept_files_) + extension;
    write_bytes(file, std::vector<uint8_t>(body.begin(), body.end()));
    kept.emplace(body, file);
    return file;
  }

  void note_mpd_status(int status, double at)
  {
    if(status == last_mpd_status_)
      return;
    last_mpd_status_ = status;
    mpd_statuses_ += (mpd_statuses_.empty() ? "" : ", ") + std::to_string(status) + " from " +
                     timeline_watch::fixed(at, 1) + " s";
  }

  void check_master(http_answer_t const& master, double at)
  {
    if(master.status != 200)
    {
      if(master_listed_ || master.status >= 500 || master.status == 0)
        violation("master playlist does not answer 200", "master", std::to_string(master.status),
                  "", timeline_watch::trimmed(master.body, 200), at);
      return;
    }
    std::size_t const variants = media_playlists_of(master.body).size();
    if(variants != 0)
    {
      master_listed_ = true;
      last_master_ = master.body;
    }
    else if(master_listed_ || media_listed_)
      violation("master playlist lists no variant", "master",
                "the point has listed media", timeline_watch::trimmed(last_master_),
                timeline_watch::trimmed(master.body), at);
  }

  void check_playlist(std::string const& uri, http_answer_t const& answer, double at)
  {
    // A playlist answers once it has listed segments (before, it may wait
    // for a whole segment).
    playlist_memory_t& memory = playlists_[uri];
    if(answer.status != 200)
    {
      if(memory.listed || answer.status >= 500 || answer.status == 0)
        violation("media playlist does not answer 200", uri,
                  std::to_string(answer.status) + " after it listed segments",
                  memory.last_summary, timeline_watch::trimmed(answer.body, 200), at);
      return;
    }
    std::string const file = keep(kept_playlists_, answer.body, ".m3u8");
    playlist_files_.emplace(file, std::make_pair(uri, at));
    timeline_watch::hls_reading_t const now = timeline_watch::read_playlist(answer.body);
    std::string const summary = "(" + timeline_watch::fixed(at, 1) + " s) " + now.summary();
    if(memory.read)
      compare_playlists(uri, memory, now, summary, at);
    else
    {
      memory.first_target = now.target;
      memory.first_target_summary = summary;
    }
    if(now.target != memory.first_target)
      violation("#EXT-X-TARGETDURATION changed", uri, "", memory.first_target_summary, summary,
                at);
    if(now.segments.empty() && memory.listed)
      violation("media playlist lists no segment", uri, "after it listed segments",
                memory.last_summary, summary, at);
    memory.listed = memory.listed || !now.segments.empty();
    for(timeline_watch::hls_segment_t const& s : now.segments)
    {
      if(s.duration <= 0)
        violation("EXTINF of 0", uri, s.text(), "", summary, at);
      else if(now.target >= 0 && std::lround(s.duration) > now.target)
        violation("EXTINF rounded above the target duration", uri, s.text(), "", summary, at);
      remember_hls_segment(uri, memory, s, summary, at);
    }
    memory.read = true;
    memory.last = now;
    memory.last_summary = summary;
  }

  void compare_playlists(std::string const& uri, playlist_memory_t const& memory,
                         timeline_watch::hls_reading_t const& now, std::string const& summary,
                         double at)
  {
    timeline_watch::hls_reading_t const& was = memory.last;
    if(now.media_sequence < was.media_sequence)
      violation("media sequence went back", uri,
                std::to_string(was.media_sequence) + " -> " + std::to_string(now.media_sequence),
                memory.last_summary, summary, at);
    if(now.discontinuity_sequence < was.discontinuity_sequence)
      violation("discontinuity sequence went back", uri,
                std::to_string(was.discontinuity_sequence) + " -> " +
                  std::to_string(now.discontinuity_sequence),
                memory.last_summary, summary, at);
    if(was.ended && !now.ended)
      violation("an ended playlist went on", uri, "#EXT-X-ENDLIST withdrawn", memory.last_summary,
                summary, at);
    if(was.ended && !now.segments.empty() && !was.segments.empty() &&
       now.segments.back().sequence > was.segments.back().sequence)
      violation("an ended playlist went on", uri, "segments after #EXT-X-ENDLIST",
                memory.last_summary, summary, at);
  }

  void remember_hls_segment(std::string const& uri, playlist_memory_t& memory,
                            timeline_watch::hls_segment_t const& s, std::string const& summary,
                            double at)
  {
    auto const known = memory.by_sequence.find(s.sequence);
    if(known == memory.by_sequence.end())
      memory.by_sequence.emplace(s.sequence, known_hls_segment_t{s, summary});
    else
    {
      timeline_watch::hls_segment_t const& k = known->second.segment;
      if(k.uri != s.uri)
        violation("a media sequence number changed its URI", uri, "", k.text() + "  in " +
                  known->second.answer, s.text() + "  in " + summary, at);
      else if(std::abs(k.duration - s.duration) > 0.0015)
        violation("a segment changed its duration", uri, "", k.text() + "  in " +
                  known->second.answer, s.text() + "  in " + summary, at);
      if(k.discontinuity != s.discontinuity)
        violation("a segment changed its discontinuity sequence", uri, "", k.text() + "  in " +
                  known->second.answer, s.text() + "  in " + summary, at);
    }
    auto const number = memory.sequence_of.emplace(s.uri, s.sequence);
    if(!number.second && number.first->second != s.sequence)
    {
      auto const first = memory.by_sequence.find(number.first->second);
      violation("a segment URI changed its media sequence number", uri, "",
                first == memory.by_sequence.end()
                  ? std::to_string(number.first->second)
                  : first->second.segment.text() + "  in " + first->second.answer,
                s.text() + "  in " + summary, at);
    }
  }

  void check_mpd(http_answer_t const& answer, double at)
  {
    note_mpd_status(answer.status, at);
    if(answer.status != 200)
    {
      if(media_listed_ || mpd_listed_ || answer.status >= 500 || answer.status == 0)
        violation("MPD does not answer 200", "MPD",
                  std::to_string(answer.status) +
                    (mpd_listed_ ? " after it listed media" : " while HLS lists media"),
                  mpd_last_summary_, timeline_watch::trimmed(answer.body, 200), at);
      return;
    }
    std::string const file = keep(kept_mpds_, answer.body, ".mpd");
    mpd_files_.emplace(file, at);
    timeline_watch::mpd_reading_t now = timeline_watch::read_mpd(answer.body);
    check_mpd_type_and_anchor(now, "(" + timeline_watch::fixed(at, 1) + " s) " + now.summary(), at);
    place_on_anchor(now);
    std::string const summary = "(" + timeline_watch::fixed(at, 1) + " s) " + now.summary();
    if(!now.error.empty())
    {
      violation("MPD unreadable", "MPD", now.error, "", timeline_watch::trimmed(answer.body), at);
      return;
    }
    bool const lists = now.segment_count() != 0;
    if(!lists && (media_listed_ || mpd_listed_))
      violation(now.periods.empty() ? "MPD without a Period" : "MPD without a segment", "MPD",
                "the point has listed media", mpd_last_summary_, summary, at);
    mpd_listed_ = mpd_listed_ || lists;
    media_listed_ = media_listed_ || lists;
    check_periods(now, summary, at);
    check_segments(now, summary, at);
    if(lists)
    {
      mpd_last_ = now;
      mpd_last_summary_ = summary;
    }
  }

  void check_mpd_type_and_anchor(timeline_watch::mpd_reading_t const& now,
                                 std::string const& summary, double at)
  {
    if(now.type == "static")
      seen_static_ = true;
    else if(seen_static_)
      violation("a static MPD turned dynamic", "MPD", "", mpd_last_summary_, summary, at);
    if(now.availability_start.empty())
      return;
    if(anchor_.empty() && now.type == "dynamic")
    {
      anchor_ = now.availability_start;
      anchor_summary_ = summary;
    }
    else if(!anchor_.empty() && now.availability_start != anchor_)
      violation("availabilityStartTime changed", "MPD", anchor_ + " -> " + now.availability_start,
                anchor_summary_, summary, at);
  }

  // Puts the times of a static MPD without an anchor on the dynamic
  // answers' one, by the first segment it shares with them. (An anchor
  // that moved is reported by itself; the times within the MPD are
  // compared as they are.)
  void place_on_anchor(timeline_watch::mpd_reading_t& now) const
  {
    if(!now.availability_start.empty())
      return;
    for(auto const& r : now.segments)
    {
      auto const known = segments_.find(r.first);
      if(known == segments_.end())
        continue;
      for(timeline_watch::mpd_segment_t const& s : r.second)
      {
        auto const found = known->second.find(s.name);
        if(found != known->second.end())
        {
          now.move_by(found->second.segment.start - s.start);
          return;
        }
      }
    }
  }

  void check_periods(timeline_watch::mpd_reading_t const& now, std::string const& summary,
                     double at)
  {
    std::set<std::string> ids;
    for(timeline_watch::mpd_period_t const& p : now.periods)
    {
      if(!ids.insert(p.id).second)
        violation("two Periods with one id", "Period " + p.id, "", "", summary, at);
      auto const known = periods_.emplace(p.id, std::make_pair(p, summary));
      timeline_watch::mpd_period_t const& first = known.first->second.first;
      // An ended point's first Period may begin where its media now begin.
      bool const later_to_its_media =
        now.type == "static" && &p == &now.periods.front() && p.start > first.start &&
        p.start <= first_segment_start(now, p.id) + 0.0005;
      if(!known.second && std::abs(first.start - p.start) > 0.0005 && !later_to_its_media)
        violation("a Period changed its start", "Period " + p.id,
                  first.start_text + " -> " + p.start_text, known.first->second.second, summary,
                  at);
    }
  }

  static double first_segment_start(timeline_watch::mpd_reading_t const& reading,
                                    std::string const& period)
  {
    double first = -1;
    for(auto const& r : reading.segments)
      for(timeline_watch::mpd_segment_t const& s : r.second)
        if(s.period == period && (first < 0 || s.start < first))
          first = s.start;
    return first;
  }

  // Within a Period, each segment of a Representation begins where the
  // one before it ends: a player stalls at a hole.
  void check_holes(timeline_watch::mpd_reading_t const& now, std::string const& summary,
                   double at)
  {
    for(auto const& r : now.segments)
      for(std::size_t i = 1; i < r.second.size(); ++i)
      {
        timeline_watch::mpd_segment_t const& a = r.second[i - 1];
        timeline_watch::mpd_segment_t const& b = r.second[i];
        double const gap = b.start - (a.start + a.duration);
        if(a.period == b.period && std::abs(gap) > 0.1)
          violation(gap > 0 ? "a hole inside a Period's timeline" : "segments overlap",
                    r.first + " in Period " + a.period,
                    timeline_watch::fixed(gap) + " s between " + a.text() + " and " + b.text(),
                    "", summary, at);
      }
  }

  void check_segments(timeline_watch::mpd_reading_t const& now, std::string const& summary,
                      double at)
  {
    check_holes(now, summary, at);
    bool const archive = now.type == "static";
    for(auto const& r : now.segments)
    {
      std::string const& representation = r.first;
      std::map<std::string, known_segment_t>& known = segments_[representation];
      std::map<long long, std::string>& at_time = segment_at_time_[representation];
      std::set<std::string>& left = left_window_[representation];
      std::set<std::string> listed;
      for(timeline_watch::mpd_segment_t const& s : r.second)
      {
        listed.insert(s.name);
        if(left.count(s.name) != 0 && !archive)
          violation("a segment that left the window came back", representation, s.text(), "",
                    summary, at);
        auto const found = known.emplace(s.name, known_segment_t{s, summary});
        timeline_watch::mpd_segment_t const& k = found.first->second.segment;
        std::string const before = k.text() + "\n    in " + found.first->second.answer;
        std::string const after = s.text() + "\n    in " + summary;
        if(!found.second)
        {
          if(std::abs(k.start - s.start) > 0.001 || std::abs(k.duration - s.duration) > 0.001)
            violation("a segment changed its time", representation,
                      timeline_watch::fixed(k.start) + " -> " + timeline_watch::fixed(s.start),
                      before, after, at);
          if(k.period != s.period)
            violation("a segment changed its Period", representation,
                      k.period + " -> " + s.period, before, after, at);
        }
        long long const ms = std::llround(s.start * 1000);
        auto const named = at_time.emplace(ms, s.name);
        if(!named.second && named.first->second != s.name)
        {
          auto const other = known.find(named.first->second);
          violation("another segment at a listed segment's time", representation, "",
                    other == known.end() ? named.first->second
                                         : other->second.segment.text() + "\n    in " +
                                             other->second.answer,
                    after, at);
        }
      }
      // What the last answer listed and this one does not left the
      // window: only from before this answer's first segment.
      auto const was = mpd_last_.segments.find(representation);
      if(was == mpd_last_.segments.end() || r.second.empty())
        continue;
      for(timeline_watch::mpd_segment_t const& s : was->second)
      {
        if(listed.count(s.name) != 0)
          continue;
        if(s.start >= r.second.front().start - 0.0005)
          violation("a segment vanished from inside the window", representation,
                    s.text() + "; the window now begins at " +
                      timeline_watch::fixed(r.second.front().start),
                    s.text() + "\n    in " + mpd_last_summary_, summary, at);
        else
          left.insert(s.name);
      }
    }
    // A Representation the last answer listed goes only with its Period,
    // once all its segments have left the window.
    double window_begins = -1;
    for(auto const& r : now.segments)
      if(!r.second.empty() && (window_begins < 0 || r.second.front().start < window_begins))
        window_begins = r.second.front().start;
    for(auto const& r : mpd_last_.segments)
    {
      auto const listed = now.segments.find(r.first);
      if(r.second.empty() || window_begins < 0 ||
         (listed != now.segments.end() && !listed->second.empty()))
        continue;
      timeline_watch::mpd_segment_t const& last = r.second.back();
      if(last.start + last.duration > window_begins + 0.0005)
        violation("a Representation vanished from inside the window", r.first,
                  "its last segment " + last.text(), mpd_last_summary_, summary, at);
    }
  }

  // xmllint against the schema's structure, every distinct MPD at once.
  void check_mpd_structure()
  {
    if(mpd_files_.empty())
      return;
    std::string command = "xmllint --noout --schema '" + std::string(QUILLON_TEST_DATA_DIR) +
                          "/mpd_structure.xsd'";
    for(auto const& file : mpd_files_)
      command += " '" + file.first + "'";
    std::string output;
    run_capturing(command + " 2>&1", output);
    std::lock_guard<std::mutex> lock(mutex_);
    for(std::string const& line : lines_of(output))
    {
      std::size_t const error = line.find("Schemas validity error : ");
      std::size_t const colon = line.find(':');
      if(error == std::string::npos || colon == std::string::npos)
      {
        if(line.find("parser error") != std::string::npos)
          violation("xmllint could not read an MPD", "MPD", line, "", "", 0);
        continue;
      }
      std::string const file = line.substr(0, colon);
      double const at = mpd_files_.count(file) != 0 ? mpd_files_.at(file) : 0;
      std::string body;
      for(auto const& kept : kept_mpds_)
        if(kept.second == file)
          body = kept.first;
      violation("MPD not valid in structure", "MPD", line.substr(error + 25), "",
                "(" + timeline_watch::fixed(at, 1) + " s) " + timeline_watch::read_mpd(body).summary(),
                at);
    }
  }

  // m3u8-parser on every distinct playlist at once.
  void check_playlists_parse()
  {
    if(playlist_files_.empty())
      return;
    std::string const script =
      "import { readFileSync } from 'node:fs';"
      "import { Parser } from 'm3u8-parser';"
      "const out = [];"
      "for (const file of process.argv.slice(1)) {"
      "  const parser = new Parser(); const warnings = [];"
      "  parser.on('warn', w => warnings.push(w.message));"
      "  parser.push(readFileSync(file, 'utf8')); parser.end();"
      "  out.push({ file, warnings });"
      "}"
      "process.stdout.write(JSON.stringify(out));";
    std::string command =
      "cd '" + std::string(QUILLON_TEST_TOOLS_DIR) + "' && node --input-type=module -e \"" +
      script + "\"";
    for(auto const& file : playlist_files_)
      command += " '" + file.first + "'";
    std::string output;
    bool const ran = run_capturing(command + " 2>&1", output);
    std::lock_guard<std::mutex> lock(mutex_);
    if(!ran)
    {
      violation("m3u8-parser did not run", "playlists", timeline_watch::trimmed(output), "", "",
                0);
      return;
    }
    boost::property_tree::ptree const parsed = parse_json(output);
    for(auto const& entry : parsed)
    {
      std::string const file = entry.second.get<std::string>("file");
      std::string body;
      for(auto const& kept : kept_playlists_)
        if(kept.second == file)
          body = kept.first;
      auto const& [uri, at] = playlist_files_[file];
      for(auto const& warning : entry.second.get_child("warnings"))
        violation("m3u8-parser warns", uri, warning.second.data(), "",
                  "(" + timeline_watch::fixed(at, 1) + " s)\n" + timeline_watch::trimmed(body), at);
    }
  }

  std::string const base_;
  std::string const name_;
  std::string const folder_;
  clock_t_::time_point began_;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::atomic<bool> seen_static_{false};

  // Read by the polling thread alone until it stops.
  std::vector<std::string> playlist_uris_;

  std::size_t polls_ = 0;
  bool media_listed_ = false;
  bool mpd_listed_ = false;
  bool master_listed_ = false;
  std::string last_master_;
  int last_mpd_status_ = -1;
  std::string mpd_statuses_;
  std::string anchor_;
  std::string anchor_summary_;
  timeline_watch::mpd_reading_t mpd_last_;
  std::string mpd_last_summary_;
  std::map<std::string, std::pair<timeline_watch::mpd_period_t, std::string>> periods_;
  std::map<std::string, std::map<std::string, known_segment_t>> segments_;
  std::map<std::string, std::map<long long, std::string>> segment_at_time_;
  std::map<std::string, std::set<std::string>> left_window_;
  std::map<std::string, playlist_memory_t> playlists_;
  std::map<std::string, timeline_violation_t> violations_;
  std::size_t kept_files_ = 0;
  std::map<std::string, std::string> kept_mpds_;
  std::map<std::string, std::string> kept_playlists_;
  std::map<std::string, double> mpd_files_;
  // Each kept playlist's URI, and when it was first read.
  std::map<std::string, std::pair<std::string, double>> playlist_files_;
};

} // namespace trov_test

#endif // QUILLON_TESTS_INTEGRATION_LIVE_TIMELINE_WATCH_H
