// Loading the samples of one 4-second segment from the middle of a stored
// file, for a 1-minute and a 2-hour file made the same way, progressive
// (stts/stsz/stsc/stco/stss in the movie box, with a ctts of one entry
// per sample, and with a ctts whose entries sometimes cover two samples) and fragmented (2-second fragments indexed by an mfra). A segment's cost must not grow with the
// length of the file: the ratio of the two lengths' times should stay
// near 1 (goal: at most 1.2). Also the scan of a 2-hour fragmented file.
//
// Each load is measured twice: from the bytes in memory, which have no
// identity and so are read afresh every time, and from a stored file opened
// as a request opens it (a processing context of its own), where the
// process's cache of track indexes is warm after the first request, as in
// a running server.
//
// The files are synthesised here: the movie box of a tiny ffmpeg file
// (made once into the build directory) is the template whose sample tables
// are replaced; 25 fps video, 1-second chunks, a sync sample every 2
// seconds, samples of about 100 bytes.
#include "core/mp4_uri.h"
#include "io/output_buckets.h"
#include "io/output_buckets_file.h"
#include "io/process_context_life.h"
#include "mp4/load/mp4_load_moov.h"
#include "mp4/load/mp4_scanner.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace trov;

namespace {

using bytes_t = std::vector<uint8_t>;

constexpr uint32_t fps = 25;
constexpr uint32_t chunk_samples = 25;
constexpr uint32_t gop = 50;

bytes_t read_file(std::string const& path)
{
  std::ifstream in(path, std::ios::binary);
  return bytes_t(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint32_t get_u32(bytes_t const& b, std::size_t at)
{
  return uint32_t(b.at(at)) << 24 | uint32_t(b.at(at + 1)) << 16 | uint32_t(b.at(at + 2)) << 8 |
         b.at(at + 3);
}

void put_u32(bytes_t& b, std::size_t at, uint32_t v)
{
  for(int i = 0; i != 4; ++i)
    b.at(at + std::size_t(i)) = uint8_t(v >> (24 - 8 * i));
}

struct writer_t
{
  bytes_t b;
  writer_t& u8(uint32_t v) { b.push_back(uint8_t(v)); return *this; }
  writer_t& u32(uint32_t v) { for(int i = 24; i >= 0; i -= 8) b.push_back(uint8_t(v >> i)); return *this; }
  writer_t& u64(uint64_t v) { u32(uint32_t(v >> 32)); return u32(uint32_t(v)); }
  writer_t& fourcc(char const* t) { b.insert(b.end(), t, t + 4); return *this; }
  writer_t& bytes(bytes_t const& v) { b.insert(b.end(), v.begin(), v.end()); return *this; }
};

bytes_t box(char const* type, bytes_t const& payload)
{
  return writer_t().u32(uint32_t(payload.size() + 8)).fourcc(type).bytes(payload).b;
}

bytes_t full_box(char const* type, uint32_t version, uint32_t flags, bytes_t const& rest)
{
  return box(type, writer_t().u32(version << 24 | flags).bytes(rest).b);
}

// The offsets of the boxes on `path` ("moov/trak/mdia"), first of each type.
std::vector<std::size_t> box_path(bytes_t const& f, std::string const& path)
{
  std::vector<std::size_t> out;
  std::size_t first = 0;
  std::size_t last = f.size();
  std::size_t start = 0;
  while(start < path.size())
  {
    std::size_t const slash = std::min(path.find('/', start), path.size());
    std::string const type = path.substr(start, slash - start);
    start = slash + 1;
    std::size_t at = first;
    while(at + 8 <= last && std::string(f.begin() + long(at) + 4, f.begin() + long(at) + 8) != type)
      at += get_u32(f, at);
    if(at + 8 > last)
      throw std::runtime_error("template without " + path);
    out.push_back(at);
    first = at + 8;
    last = at + get_u32(f, at);
  }
  return out;
}

// `f` with the box at `path` replaced; the ancestors' sizes follow.
bytes_t replace_box(bytes_t f, std::string const& path, bytes_t const& with)
{
  std::vector<std::size_t> const boxes = box_path(f, path);
  std::size_t const at = boxes.back();
  uint32_t const old_size = get_u32(f, at);
  int64_t const delta = int64_t(with.size()) - int64_t(old_size);
  for(std::size_t i = 0; i + 1 < boxes.size(); ++i)
    put_u32(f, boxes[i], uint32_t(int64_t(get_u32(f, boxes[i])) + delta));
  f.erase(f.begin() + long(at), f.begin() + long(at + old_size));
  f.insert(f.begin() + long(at), with.begin(), with.end());
  return f;
}

bytes_t sub(bytes_t const& f, std::size_t at) { return bytes_t(f.begin() + long(at), f.begin() + long(at + get_u32(f, at))); }

// ftyp and moov of a three-frame file (with an stss) made by ffmpeg with `movflags`.
std::pair<bytes_t, bytes_t> make_template(std::string const& name, std::string const& movflags)
{
  std::string const path = std::string(QUILLON_BENCH_DATA_DIR) + "/mp4_load_bench_" + name + ".mp4";
  if(!std::ifstream(path))
  {
    std::string const command =
      "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc=size=64x36:rate=25 "
      "-frames:v 3 -g 2 -bf 0 -c:v libx264 -preset ultrafast " + movflags + " '" + path + "'";
    if(std::system(command.c_str()) != 0)
      throw std::runtime_error("ffmpeg could not make " + path);
  }
  bytes_t const file = read_file(path);
  return {sub(file, box_path(file, "ftyp").back()), sub(file, box_path(file, "moov").back())};
}

uint32_t media_timescale(bytes_t const& moov)
{
  std::size_t const mdhd = box_path(moov, "moov/trak/mdia/mdhd").back();
  return moov.at(mdhd + 8) == 1 ? get_u32(moov, mdhd + 28) : get_u32(moov, mdhd + 20);
}

uint32_t sample_size(uint32_t i) { return 100 + i % 7; }

struct file_t
{
  unique_buckets_ptr buckets;
  uint32_t timescale = 0;
  uint32_t samples = 0;
  // The same bytes stored in the build directory.
  std::string path;
};

unique_buckets_ptr to_buckets(bytes_t const& f)
{
  unique_buckets_ptr buckets = buckets_create();
  buckets_insert_tail(buckets.get(), bucket_heap_create(f.data(), f.size()));
  return buckets;
}

// `ctts`: composition offsets as an encoder with B-frames writes them,
// one entry per sample; with `ctts_runs` every 50th entry covers two
// samples, as when a muxer joins neighbours of equal offset, so there are
// fewer entries than samples.
file_t make_progressive(uint32_t seconds, bool ctts, bool ctts_runs = false)
{
  auto const tpl = make_template("progressive", "-movflags +faststart");
  uint32_t const timescale = media_timescale(tpl.second);
  uint32_t const n = seconds * fps;
  uint32_t const chunks = (n + chunk_samples - 1) / chunk_samples;
  std::string const stbl = "moov/trak/mdia/minf/stbl/";
  bytes_t moov = tpl.second;
  moov = replace_box(moov, stbl + "stts", full_box("stts", 0, 0, writer_t().u32(1).u32(n).u32(timescale / fps).b));
  writer_t stsz;
  stsz.u32(0).u32(n);
  uint64_t payload = 0;
  for(uint32_t i = 0; i != n; ++i)
  {
    stsz.u32(sample_size(i));
    payload += sample_size(i);
  }
  moov = replace_box(moov, stbl + "stsz", full_box("stsz", 0, 0, stsz.b));
  moov = replace_box(moov, stbl + "stsc", full_box("stsc", 0, 0, writer_t().u32(1).u32(1).u32(chunk_samples).u32(1).b));
  writer_t stss;
  stss.u32((n + gop - 1) / gop);
  for(uint32_t i = 0; i < n; i += gop)
    stss.u32(i + 1);
  bytes_t stss_box = full_box("stss", 0, 0, stss.b);
  if(ctts)
  {
    writer_t entries;
    uint32_t const pattern[3] = {2, 3, 0};
    uint32_t count = 0;
    for(uint32_t i = 0; i < n; ++count)
    {
      uint32_t const run = ctts_runs && i % 50 == 0 && i + 1 < n ? 2 : 1;
      entries.u32(run).u32(pattern[i % 3] * (timescale / fps));
      i += run;
    }
    entries.b.insert(entries.b.begin(), {uint8_t(count >> 24), uint8_t(count >> 16),
                                         uint8_t(count >> 8), uint8_t(count)});
    bytes_t const ctts_box = full_box("ctts", 0, 0, entries.b);
    stss_box.insert(stss_box.end(), ctts_box.begin(), ctts_box.end());
  }
  moov = replace_box(moov, stbl + "stss", stss_box);
  // Chunk offsets follow from the movie box's size, which they do not change.
  bytes_t const stco_placeholder = full_box("stco", 0, 0, writer_t().u32(chunks).bytes(bytes_t(4 * std::size_t(chunks))).b);
  moov = replace_box(moov, stbl + "stco", stco_placeholder);
  uint64_t offset = tpl.first.size() + moov.size() + 8;
  writer_t stco;
  stco.u32(chunks);
  for(uint32_t c = 0; c != chunks; ++c)
  {
    stco.u32(uint32_t(offset));
    for(uint32_t i = c * chunk_samples; i != std::min(n, (c + 1) * chunk_samples); ++i)
      offset += sample_size(i);
  }
  moov = replace_box(moov, stbl + "stco", full_box("stco", 0, 0, stco.b));
  bytes_t f = tpl.first;
  f.insert(f.end(), moov.begin(), moov.end());
  writer_t mdat;
  mdat.u32(uint32_t(payload + 8)).fourcc("mdat");
  f.insert(f.end(), mdat.b.begin(), mdat.b.end());
  f.resize(f.size() + payload, 0x5a);
  return file_t{to_buckets(f), timescale, n, std::string()};
}

file_t make_fragmented(uint32_t seconds)
{
  auto const tpl = make_template("fragmented", "-movflags frag_keyframe+empty_moov+default_base_moof");
  uint32_t const timescale = media_timescale(tpl.second);
  uint32_t const n = seconds * fps;
  uint32_t const delta = timescale / fps;
  bytes_t f = tpl.first;
  f.insert(f.end(), tpl.second.begin(), tpl.second.end());
  writer_t tfra_entries;
  uint32_t fragments = 0;
  for(uint32_t first = 0; first < n; first += gop, ++fragments)
  {
    uint32_t const count = std::min(gop, n - first);
    writer_t trun;
    trun.u32(count).u32(0).u32(0x02000000);  // data offset, patched below
    uint64_t payload = 0;
    for(uint32_t i = first; i != first + count; ++i)
    {
      trun.u32(sample_size(i));
      payload += sample_size(i);
    }
    bytes_t traf = box("traf", writer_t()
      .bytes(full_box("tfhd", 0, 0x020000 | 0x000008, writer_t().u32(1).u32(delta).b))
      .bytes(full_box("tfdt", 1, 0, writer_t().u64(uint64_t(first) * delta).b))
      .bytes(full_box("trun", 0, 0x000001 | 0x000004 | 0x000200, trun.b)).b);
    bytes_t moof = box("moof", writer_t()
      .bytes(full_box("mfhd", 0, 0, writer_t().u32(fragments + 1).b)).bytes(traf).b);
    std::size_t const trun_at = box_path(moof, "moof/traf/trun").back();
    put_u32(moof, trun_at + 16, uint32_t(moof.size() + 8));
    tfra_entries.u64(uint64_t(first) * delta).u64(f.size()).u8(1).u8(1).u8(1);
    f.insert(f.end(), moof.begin(), moof.end());
    writer_t mdat;
    mdat.u32(uint32_t(payload + 8)).fourcc("mdat");
    f.insert(f.end(), mdat.b.begin(), mdat.b.end());
    f.resize(f.size() + payload, 0x5a);
  }
  bytes_t const tfra = full_box("tfra", 1, 0, writer_t().u32(1).u32(0).u32(fragments).bytes(tfra_entries.b).b);
  bytes_t const mfra_body = writer_t().bytes(tfra).b;
  uint32_t const mfra_size = uint32_t(mfra_body.size() + 8 + 16);
  bytes_t const mfra = box("mfra", writer_t().bytes(mfra_body)
    .bytes(full_box("mfro", 0, 0, writer_t().u32(mfra_size).b)).b);
  f.insert(f.end(), mfra.begin(), mfra.end());
  return file_t{to_buckets(f), timescale, n, std::string()};
}

mp4_process_context_t& context()
{
  alignas(mp4_process_context_t) static unsigned char memory[sizeof(mp4_process_context_t)];
  static mp4_process_context_t* const context = mp4_process_context_init(memory, nullptr);
  return *context;
}

enum layout_t { progressive = 0, fragmented = 1, progressive_ctts = 2, progressive_ctts_runs = 3 };

// Writes the chain's bytes to `path`.
void store(buckets_t* buckets, std::string const& path)
{
  std::vector<uint8_t> bytes(buckets_size(buckets));
  unique_buckets_ptr const copy = buckets_clone(buckets);
  buckets_flatten_to_buffer(copy.get(), bytes.data());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<char const*>(bytes.data()), std::streamsize(bytes.size()));
  if(!out)
    throw std::runtime_error("cannot write " + path);
}

file_t const& file(layout_t layout, uint32_t seconds)
{
  static std::map<std::pair<layout_t, uint32_t>, file_t> files;
  auto it = files.find({layout, seconds});
  if(it == files.end())
  {
    it = files.emplace(std::make_pair(layout, seconds),
                       layout == fragmented
                         ? make_fragmented(seconds)
                         : make_progressive(seconds, layout != progressive,
                                            layout == progressive_ctts_runs))
           .first;
    it->second.path = std::string(QUILLON_BENCH_DATA_DIR) + "/mp4_load_bench_" +
                      std::to_string(int(layout)) + "_" + std::to_string(seconds) + ".mp4";
    store(it->second.buckets.get(), it->second.path);
  }
  return it->second;
}

// A request's own processing context.
struct request_context_t
{
  request_context_t() : context(*mp4_process_context_init(memory, nullptr)) {}
  ~request_context_t() { mp4_process_context_exit(&context); }

  alignas(mp4_process_context_t) unsigned char memory[sizeof(mp4_process_context_t)];
  mp4_process_context_t& context;
};

enum source_t { memory_bytes = 0, stored_file = 1 };

// The samples of the 4 seconds from the middle of the file (scan included:
// a request starts from the stored bytes).
void BM_segment(benchmark::State& state)
{
  layout_t const layout = layout_t(state.range(0));
  uint32_t const seconds = uint32_t(state.range(1));
  source_t const source = source_t(state.range(2));
  file_t const& f = file(layout, seconds);
  uint64_t const start = uint64_t(seconds / 2) * f.timescale;
  std::pair<uint64_t, uint64_t> const span{start, start + 4 * uint64_t(f.timescale)};
  url_t const url = create_url_from_path(f.path);
  auto load = [&](mp4_process_context_t& request) {
    if(source == memory_bytes)
    {
      mp4_scanner_t const scanner(request, buckets_clone(f.buckets.get()));
      return load_track_samples(request, scanner, 1, url_t(), span).fragment_samples_.size();
    }
    mp4_scanner_t const scanner(request, buckets_file_create(&request, url, 0, UINT64_MAX));
    return load_track_samples(request, scanner, 1, url, span).fragment_samples_.size();
  };
  std::size_t loaded = 0;
  if(source == memory_bytes)
  {
    for(auto _ : state)
    {
      loaded = load(context());
      benchmark::DoNotOptimize(loaded);
    }
  }
  else
  {
    {
      request_context_t warm;
      load(warm.context);
    }
    for(auto _ : state)
    {
      state.PauseTiming();
      auto request = std::make_unique<request_context_t>();
      state.ResumeTiming();
      loaded = load(request->context);
      benchmark::DoNotOptimize(loaded);
      state.PauseTiming();
      request.reset();
      state.ResumeTiming();
    }
  }
  state.counters["samples"] = double(loaded);
  state.counters["file_samples"] = double(f.samples);
}
BENCHMARK(BM_segment)
  ->ArgNames({"layout", "seconds", "file"})
  ->Args({progressive, 60, memory_bytes})->Args({progressive, 7200, memory_bytes})
  ->Args({progressive, 60, stored_file})->Args({progressive, 7200, stored_file})
  ->Args({fragmented, 60, memory_bytes})->Args({fragmented, 7200, memory_bytes})
  ->Args({fragmented, 60, stored_file})->Args({fragmented, 7200, stored_file})
  ->Args({progressive_ctts, 60, memory_bytes})->Args({progressive_ctts, 7200, memory_bytes})
  ->Args({progressive_ctts, 60, stored_file})->Args({progressive_ctts, 7200, stored_file})
  ->Args({progressive_ctts_runs, 60, memory_bytes})->Args({progressive_ctts_runs, 7200, memory_bytes})
  ->Args({progressive_ctts_runs, 60, stored_file})->Args({progressive_ctts_runs, 7200, stored_file})
  ->Unit(benchmark::kMicrosecond);

void BM_scan_fragmented_2h(benchmark::State& state)
{
  file_t const& f = file(fragmented, 7200);
  for(auto _ : state)
  {
    mp4_scanner_t const scanner(context(), buckets_clone(f.buckets.get()));
    benchmark::DoNotOptimize(scanner.mfra_.offset());
  }
}
BENCHMARK(BM_scan_fragmented_2h)->Unit(benchmark::kMicrosecond);

} // namespace
