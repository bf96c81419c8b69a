/*
 * Walks the top-level boxes of a file held as a bucket chain and keeps iterators to the kinds it
 * knows, with end() meaning absent. Construction runs in a fixed order: identity and size, a scan
 * that stops once it has met the movie box and one media box, then a lookup of the fragment index
 * at the file's tail. Iterators fetch preambles on demand, while read() fetches whole boxes. A
 * process-wide cache, looked up by file identity, can stand in for parsing the movie box.
 */
#include "mp4/load/mp4_scanner.h"

#include "core/mp4_exception.h"
#include "core/mp4_process_context.h"
#include "core/mp4_read.h"
#include "core/mp4_util.h"
#include "io/bucket_writer.h"
#include "io/source_identity.h"
#include "mp4/mp4_box_reader.h"
#include "mp4/mp4_views_event.h"
#include "mp4/mp4_views_fragment.h"
#include "mp4/load/movie_sample_bytes.h"
#include "mp4/cache/track_index_cache.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace trov {

namespace {

constexpr uint32_t type_ftyp = make_fourcc("ftyp");
constexpr uint32_t type_styp = make_fourcc("styp");
constexpr uint32_t type_moov = make_fourcc("moov");

// The movie box is fetched together with the next box's preamble, so that
// the walk's next step needs no fetch of its own.
constexpr uint64_t moov_lookahead = 128;
// The mfro that points at the mfra is the last box of the file.
constexpr uint64_t mfra_lookup_tail = 65536;

} // namespace

// Needs 8 bytes, or 16 when the 32-bit size is 1 and a 64-bit size follows the type. Size 0 is let
// through and later taken as running to the end of the file. Other sizes must cover their own
// header, so 5, or an extended size of 12, throws TROV_415; without that the walk could stall or
// land inside a header.
mp4_scanner_t::box_preamble_t mp4_scanner_t::parse_preamble(uint8_t const* data,
                                                             uint64_t count)
{
  if(count < 8)
    throw exception(TROV_MISSING_PREAMBLE, "mp4_scanner");
  box_preamble_t result;
  result.size_ = read_32(data);
  result.type_ = read_32(data + 4);
  result.header_size_ = 8;
  if(result.size_ == 1)
  {
    if(count < 16)
      throw exception(TROV_MISSING_PREAMBLE, "mp4_scanner: no extended preamble");
    result.size_ = read_64(data + 8);
    result.header_size_ = 16;
  }
  if(result.size_ != 0 && result.size_ < result.header_size_)
    throw exception(TROV_415, "mp4_scanner: incorrect preamble for " +
                                fourcc_to_string(result.type_) +
                                " box. size=" + std::to_string(result.size_));
  return result;
}

namespace {

// Whether the process's cache holds the movie box at `it` of this version
// of the file.
bool is_cached_moov(std::string const& identity, mp4_scanner_t::const_iterator const& it)
{
  std::shared_ptr<stored_file_index_t const> const cached =
    track_index_cache_t::instance().peek(identity);
  return cached != nullptr && cached->is_moov_at(it.offset(), it->size_);
}

} // namespace

mp4_scanner_t::box_preamble_t const& mp4_scanner_t::const_iterator::operator*() const
{
  // A header_size_ of 0 marks a preamble not read yet; parsed ones have 8 or 16, so the bytes are
  // fetched once per position.
  if(preamble_.header_size_ == 0)
  {
    uint64_t const filesize = scanner_->filesize_;
    // 16 bytes cover either header form, and near the end of the file fewer are left. With 5 bytes
    // left, or none at end(), the parse throws TROV_MISSING_PREAMBLE.
    uint64_t const count = offset_ < filesize ? std::min<uint64_t>(filesize - offset_, 16) : 0;
    uint8_t bytes[16];
    if(count != 0)
    {
      unique_buckets_ptr const range = scanner_->copy_range(offset_, count);
      buckets_flatten_to_buffer(range.get(), bytes);
    }
    preamble_ = parse_preamble(bytes, count);
  }
  return preamble_;
}

uint64_t mp4_scanner_t::const_iterator::end_offset() const
{
  uint64_t const size = (**this).size_;
  uint64_t const filesize = scanner_->filesize_;
  // Compared with the room left, because offset_ + size could wrap for a 64-bit size. An oversized
  // box is clamped here; check_inside() is what reports it.
  if(size == 0 || size > filesize - offset_)
    return filesize;
  return offset_ + size;
}

mp4_scanner_t::const_iterator& mp4_scanner_t::const_iterator::operator++()
{
  // Worked out while the old preamble is still held; clearing it first would cost a second fetch.
  // The cleared preamble makes the next dereference read the new box.
  offset_ = end_offset();
  preamble_ = box_preamble_t();
  return *this;
}

mp4_scanner_t::mp4_scanner_t(mp4_process_context_t& context,
                             unique_buckets_ptr buckets)
  : context_(context), buckets_(std::move(buckets))
{
  // Before the scan: reading turns the file link into other kinds.
  source_identity_ = get_source_identity(buckets_.get());
  filesize_ = buckets_size(buckets_.get());
  TROV_ASSERT(filesize_ != UINT64_MAX);
  const_iterator const last = end();
  // end() is built from filesize_, so the size has to be known by now. The scan compares these
  // members with end() to tell whether a kind was met before.
  ftyp_ = uuid_ = bloc_ = moov_ = styp_ = prft_ = emsg_ = sidx_ = moof_ =
    mdat_ = mfra_ = last;
  scan();
  find_mfra();
}

mp4_scanner_t::const_iterator mp4_scanner_t::end() const
{
  TROV_ASSERT(filesize_ != UINT64_MAX);
  return const_iterator(this, filesize_);
}

unique_buckets_ptr mp4_scanner_t::copy_range(uint64_t offset, uint64_t size) const
{
  TROV_ASSERT(offset <= filesize_ && size <= filesize_ - offset);
  unique_buckets_ptr result = buckets_create();
  bucket_writer writer(result.get(), 0);
  writer.write(buckets_.get(), offset, size);
  return result;
}

unique_buckets_ptr mp4_scanner_t::read(const_iterator const& it) const
{
  box_preamble_t const& preamble = *it;
  uint64_t const size = it.end_offset() - it.offset();
  if(log_enabled(&context_, log_level_debug))
    context_.log_debug("mp4_scanner_t(" + std::to_string(it.offset()) +
                       ",type=" + fourcc_to_string(preamble.type_) +
                       ",size=" + std::to_string(preamble.size_) + ")");
  return copy_range(it.offset(), size);
}

void mp4_scanner_t::check_inside(const_iterator const& it) const
{
  // Size 0 passes, as it means up to the end of the file. A box of 100 bytes that starts 60 bytes
  // before the end throws with "Missing 40 bytes".
  uint64_t const size = it->size_;
  if(size > filesize_ - it.offset())
    throw exception(TROV_PREMATURE_END_OF_BOX,
                    "Missing " + std::to_string(size - (filesize_ - it.offset())) + " bytes");
}

std::vector<uint64_t> mp4_scanner_t::find_moofs() const
{
  std::vector<uint64_t> offsets;
  // A walk of its own over the boxes after the movie box, since scan() may stop at the first moof.
  // A cut-off box throws instead of giving a partial list.
  for(const_iterator it(this, moov_.end_offset()); it != end(); ++it)
  {
    check_inside(it);
    if(it->type_ == make_fourcc("moof"))
      offsets.push_back(it.offset());
  }
  return offsets;
}

bool mp4_scanner_t::has_brand(uint32_t brand) const
{
  if(ftyp_ == end())
    return false;
  unique_buckets_ptr const box = read(ftyp_);
  ftyp_i const ftyp(box.get());
  for(uint32_t i = 0; i != ftyp.size(); ++i)
  {
    if(ftyp[i] == brand)
      return true;
  }
  return false;
}

void mp4_scanner_t::scan()
{
  const_iterator const first = begin();
  uint32_t const first_type = filesize_ == 0 ? 0 : (*first).type_;
  if(first_type != type_ftyp && first_type != type_styp)
    throw exception(TROV_MISSING_FTYP);
  {
    unique_buckets_ptr const box = read(first);
    ftyp_i const check(box.get());
    (void)check;
  }

  uint32_t moovs = 0;
  uint32_t media = 0;
  bool has_moof = false;
  for(const_iterator it = first; it != end(); ++it)
  {
    box_preamble_t const preamble = *it;
    if(log_enabled(&context_, log_level_trace))
    {
      char offset[32];
      std::snprintf(offset, sizeof(offset), "0x%08llx",
                    static_cast<unsigned long long>(it.offset()));
      context_.log_trace(std::string(offset) + ": type=" +
                         fourcc_to_string(preamble.type_) +
                         ", size=" + std::to_string(preamble.size_));
    }
    check_inside(it);
    switch(preamble.type_)
    {
    case make_fourcc("ftyp"): ftyp_ = it; break;
    case make_fourcc("bloc"): bloc_ = it; break;
    case type_moov:
    {
      ++moovs;
      moov_ = it;
      uint64_t const rest = filesize_ - it.offset();
      uint64_t const want = preamble.size_ == 0 ? rest : preamble.size_ + moov_lookahead;
      // The movie box is read ahead in one piece for the loaders, unless
      // they have this version of it from the process's cache.
      if(rest != 0 && !is_cached_moov(source_identity_, it))
        buckets_flatten_range(buckets_.get(), it.offset(), std::min(rest, want));
      break;
    }
    case make_fourcc("styp"):
      TROV_ASSERT_WHERE(TROV_415, !has_moof, "styp after moof");
      if(styp_ == end())
        styp_ = it;
      break;
    case make_fourcc("prft"):
      TROV_ASSERT_WHERE(TROV_415, !has_moof, "prft after moof");
      if(prft_ == end())
        prft_ = it;
      break;
    case make_fourcc("emsg"):
      TROV_ASSERT_WHERE(TROV_415, !has_moof, "emsg after moof");
      if(emsg_ == end())
        emsg_ = it;
      break;
    case make_fourcc("sidx"):
      if(sidx_ == end())
        sidx_ = it;
      ++media;
      break;
    case make_fourcc("moof"):
      if(moof_ == end())
        moof_ = it;
      has_moof = true;
      ++media;
      break;
    case make_fourcc("mdat"):
      if(mdat_ == end())
        mdat_ = it;
      ++media;
      break;
    case make_fourcc("mfra"):
      // An empty mfra (its header only) indexes nothing.
      if(preamble.size_ != 8)
        mfra_ = it;
      // Set for an empty mfra too, so that find_mfra() does not search the tail for one.
      mfra_counted_ = true;
      ++media;
      break;
    case make_fourcc("uuid"):
      if(uuid_ == end() && moovs == 0)
        uuid_ = it;
      break;
    default: break;
    }
    // With ftyp, moov, mdat the walk ends at mdat; with ftyp, mdat, moov it ends at moov. Boxes
    // further on stay unrecorded, which is why find_mfra() looks at the tail separately.
    if(moovs != 0 && media != 0)
      break;
  }
  if(moovs == 0)
    throw exception(TROV_MISSING_MOOV);
}

std::shared_ptr<stored_file_index_t const> mp4_scanner_t::find_cached_index() const
{
  if(moov_ == end())
    return nullptr;
  return track_index_cache_t::instance().find(
    source_identity_, moov_.offset(), moov_.end_offset() - moov_.offset(),
    [this] { return read(moov_); });
}

void mp4_scanner_t::find_mfra()
{
  // A movie box announces fragments with mvex, so without one the tail is not worth a fetch.
  bool has_mvex = false;
  if(std::shared_ptr<stored_file_index_t const> const cached =
       track_index_cache_t::instance().peek(source_identity_);
     cached != nullptr && cached->is_moov_at(moov_.offset(), moov_.end_offset() - moov_.offset()))
    has_mvex = cached->moov().mvex_ != cached->moov().end();
  else
  {
    unique_buckets_ptr const box = read(moov_);
    moov_i const moov(box.get());
    // Once per version of the file: the cache keeps only movie boxes of
    // files that a scan like this one passed.
    check_movie_samples(moov, filesize_);
    has_mvex = moov.mvex_ != moov.end();
  }
  // 16 bytes is the size of an mfro box, and the minimum also keeps the read at last - 12 inside
  // the data.
  if(!has_mvex || mfra_counted_ || filesize_ < 16)
    return;
  uint64_t const tail = std::min(filesize_, mfra_lookup_tail);
  uint8_t const* const last = buckets_flatten_range(buckets_.get(), filesize_ - tail, tail) + tail;
  // An mfro ends with its type, 4 bytes of version and flags, and the size of the enclosing mfra.
  // Hence the type lies 12 bytes and the size 4 bytes before the end.
  if(read_32(last - 12) != make_fourcc("mfro"))
    return;
  uint64_t const size = read_32(last - 4);
  if(size > filesize_)
    return;
  // In a file of 100000 bytes, a size of 300 puts the mfra at 99700. The flatten that follows also
  // covers an mfra longer than the tail already fetched.
  mfra_ = const_iterator(this, filesize_ - size);
  buckets_flatten_range(buckets_.get(), filesize_ - size, size);
}

} // namespace trov
