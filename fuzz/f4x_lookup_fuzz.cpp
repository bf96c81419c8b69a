// Looks fragments up in arbitrary stored HDS segments: the input is a
// 16-bit index length, the index file (.f4x) and then the data file
// (.f4f), both written to a private folder and read through the same road
// a request takes. Only trov::exception may leave the look-up, and a range
// it hands on must lie inside the data file.
#include "fuzz_util.h"

#include "core/mp4_uri.h"
#include "io/output_buckets.h"
#include "io/process_context_life.h"
#include "mp4/load/hds_stored_fragment.h"
#include "mp4/load/mp4_load_moov.h"
#include "mp4/mp4_records.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

using namespace trov;
using trov::fuzz::guarded;

namespace {

struct lookup_t
{
  uint32_t segment;
  uint32_t fragment;
};

constexpr lookup_t lookups[] = {{1, 1}, {1, 2}, {1, 3}, {2, 1}};

// The private folder of the run, removed with its two files at exit.
struct fuzz_folder_t
{
  fuzz_folder_t()
  {
    char name[] = "/tmp/quillon-f4x-fuzz-XXXXXX";
    if(::mkdtemp(name) == nullptr)
      std::abort();
    path = name;
  }
  ~fuzz_folder_t()
  {
    std::remove((path + "/movieSeg1.f4x").c_str());
    std::remove((path + "/movieSeg1.f4f").c_str());
    ::rmdir(path.c_str());
  }
  std::string path;
};

std::string const& folder()
{
  static fuzz_folder_t const made;
  return made.path;
}

void write_whole(std::string const& path, uint8_t const* data, std::size_t size)
{
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if(file == nullptr)
    std::abort();
  if(size != 0 && std::fwrite(data, 1, size, file) != size)
    std::abort();
  std::fclose(file);
}

void look_up(std::string const& index_path, lookup_t const& lookup, std::size_t data_size)
{
  // A context per look-up: its handler cache must not keep the sizes of
  // the previous input's files.
  alignas(mp4_process_context_t) static unsigned char memory[sizeof(mp4_process_context_t)];
  mp4_process_context_t& context = *mp4_process_context_init(memory, nullptr);
  guarded([&] {
    url_t url = create_url_from_path(index_path);
    dref_t dref;
    iloc_t iloc;
    read_adobe_frag(context, url, lookup.segment, lookup.fragment, dref, iloc);
    for(iloc_t::item_t const& item : iloc.items_)
    {
      for(iloc_t::extent_t const& extent : item.extents_)
      {
        if(extent.length_ == 0 || extent.offset_ > data_size ||
           extent.length_ > data_size - extent.offset_)
          std::abort();
      }
    }
    unique_buckets_ptr body = read_iloc_items(context, dref, iloc, url);
    (void)buckets_flatten(body.get());
  });
  mp4_process_context_exit(&context);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
  if(size < 2)
    return 0;
  std::size_t const index_size = std::min<std::size_t>(size - 2, (data[0] << 8) | data[1]);
  uint8_t const* const index = data + 2;
  uint8_t const* const stored = index + index_size;
  std::size_t const data_size = size - 2 - index_size;

  std::string const index_path = folder() + "/movieSeg1.f4x";
  write_whole(index_path, index, index_size);
  write_whole(folder() + "/movieSeg1.f4f", stored, data_size);
  for(lookup_t const& lookup : lookups)
    look_up(index_path, lookup, data_size);
  return 0;
}
