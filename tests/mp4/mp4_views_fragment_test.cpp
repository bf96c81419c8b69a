/*
 * Checks the read-only views over fragmented MP4 boxes in three ways: against an mp4box tree of
 * the same file, against the packets ffprobe lists, and against boxes built byte by byte with
 * known answers. In the peer comparisons, check_tree walks the mp4box tree and hands each node to
 * check_against_peer, which lays a view over the same bytes and notes the type in a set, so that a
 * test can also demand that a layout held the boxes it is there for. read_samples plays the part
 * of a sample loader and resolves the defaults for the ffprobe test. A table of damaged boxes pins
 * the error code and text of each refusal. The replaced operator new feeds one counter, which the
 * last test reads before and after its walk, so nothing that allocates may be put between those
 * two readings.
 */
#include "mp4/mp4_views_fragment.h"

#include "core/mp4_util.h"
#include "io/output_buckets.h"
#include "mp4/mp4_fragment_media.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>

using namespace trov;
using namespace trov_test;

// Counts the allocations of this test binary, so that a test can show that
// building and reading views allocates nothing.
namespace {
// A plain counter without any locking, so its differences are exact only while one thread
// allocates. Its absolute value means nothing, because the test framework and static set-up count
// too; compare two readings instead.
std::size_t allocations = 0;
}

// The compiler cannot tell that the replaced new and delete belong together.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

// The standard array form of new calls this one unless it is replaced as well, so vectors, strings
// and new uint8_t[n] are all counted through this single function. Forms for over-aligned types do
// not come through here.
void* operator new(std::size_t size)
{
  // Counted before the request is made, so an allocation that then fails is counted as well.
  ++allocations;
  // malloc(0) may return null, which would look like exhausted memory here, while new must give a
  // distinct pointer even for size 0. Asking for 1 byte avoids that.
  if(void* p = std::malloc(size == 0 ? 1 : size))
    return p;
  // Callers of this form of new do not test for null, so failure has to leave as an exception.
  throw std::bad_alloc();
}

// Must release with free, since the memory came from malloc in the operator new above. A null
// pointer is allowed in both forms, as free ignores it.
void operator delete(void* p) noexcept { std::free(p); }
// The form a compiler may call when it knows the object's size. The size is not needed by free,
// but both forms have to end in the same place as the matching new.
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// Stands for "no such box" on both sides of a comparison: offset_of gives it for a view at its end
// and child_start gives it when the peer lists no such child. Two missing boxes therefore compare
// equal, and a box seen by one side only does not.
constexpr uint64_t absent = UINT64_MAX;

// Compares a 64-bit value with the peer's, which reads them into doubles.
void expect_u64(uint64_t mine, ptree const& node, std::string const& name)
{
  // Both sides go through double, so a value above 2^53 is compared only as closely as a double
  // can hold it. For example 9007199254740993 becomes 9007199254740992 on this side, and would
  // differ from a peer value that had been rounded just once if it were compared as an integer.
  EXPECT_EQ(static_cast<double>(mine), node.get<double>("fields." + name)) << name;
}

// The file offset of the box at a view's child position; `absent` at the
// reader's end.
uint64_t offset_of(std::vector<uint8_t> const& file,
                   box_reader::const_iterator const& it)
{
  // The end is tested first, because an iterator there has no box whose offset could be given.
  if(it.offset_ == it.size_)
    return absent;
  // data_ is the start of the parent's payload inside the file and offset_ counts from there. With
  // a moov at 36 the payload starts at 44, so a child at offset 108 lies at file offset 152. The
  // view must have been built over this same vector, or the pointer difference has no meaning.
  return static_cast<uint64_t>(it.data_ - file.data()) + it.offset_;
}

// ---------------------------------------------------------------------------
// The mp4box peer's tree

std::vector<ptree const*> children_of(ptree const& node)
{
  // The pointers lead into the peer's tree, so they hold only while that tree is alive and
  // unchanged. A node without children gives an empty list rather than an error.
  std::vector<ptree const*> out;
  if(auto list = node.get_child_optional("children"))
    for(auto const& c : *list)
      out.push_back(&c.second);
  return out;
}

// A node without this key makes the property tree throw, which ends the test as a failure. The
// same holds for start_of, whose value is the file offset of the box header, not of the payload.
std::string type_of(ptree const& node) { return node.get<std::string>("type"); }
uint64_t start_of(ptree const& node) { return node.get<uint64_t>("start"); }

// The start of the first (or last) child of a type; `absent` when none.
uint64_t child_start(ptree const& node, std::string const& type,
                     bool last = false, std::string const& box_name = "")
{
  // Stays as it is when no child passes the two filters below.
  uint64_t result = absent;
  for(ptree const* c : children_of(node))
  {
    if(type_of(*c) != type)
      continue;
    // Several user-type boxes share the type uuid, so tfxd and tfrf can be told apart only by the
    // name the peer gives them. An empty name switches this filter off.
    if(!box_name.empty() && c->get<std::string>("fields.box_name", "") != box_name)
      continue;
    result = start_of(*c);
    // With `last` set the loop runs on and each later match overwrites the result, so the start of
    // the last one remains.
    if(!last)
      break;
  }
  return result;
}

// Reads one entry of the peer's "fields" object. It throws when the field is missing or cannot be
// converted to T, so a caller must first know that the box carries the field.
template<class T>
T field(ptree const& node, std::string const& name)
{
  return node.get<T>("fields." + name);
}

// Reads an array field as whole numbers, passing through double, which is exact up to 2^53. A
// missing field gives an empty vector; the trun comparison relies on this, as its own vectors stay
// empty for fields the run does not carry.
std::vector<int64_t> numbers(ptree const& node, std::string const& name)
{
  std::vector<int64_t> out;
  if(auto list = node.get_child_optional("fields." + name))
    for(auto const& v : *list)
      out.push_back(static_cast<int64_t>(v.second.template get_value<double>()));
  return out;
}

// Like `numbers`, but for arrays of objects such as sidx references and tfra entries. It returns
// pointers into the tree, and a missing array again gives an empty list, so a size comparison has
// to come before the elements are paired up.
std::vector<ptree const*> objects(ptree const& node, std::string const& name)
{
  std::vector<ptree const*> out;
  if(auto list = node.get_child_optional("fields." + name))
    for(auto const& v : *list)
      out.push_back(&v.second);
  return out;
}

// Compares one box with the peer's reading of it, by type. Returns the type
// when this file exercised a view.
void check_against_peer(std::vector<uint8_t> const& file, ptree const& node,
                        std::set<std::string>& seen)
{
  std::string const type = type_of(node);
  uint64_t const start = start_of(node);
  // The view is laid over the file's own bytes, with the extent the peer reports. Working on a
  // copy would break offset_of, which subtracts the start of the file from the view's pointers.
  // The node must therefore come from a tree of this same file.
  box_reader::box_t const box(file.data() + start, node.get<uint64_t>("size"));
  SCOPED_TRACE(type + " at " + std::to_string(start));

  if(type == "moov")
  {
    moov_i const moov(box);
    EXPECT_EQ(offset_of(file, moov.mvhd_), child_start(node, "mvhd"));
    EXPECT_EQ(offset_of(file, moov.trak_), child_start(node, "trak"));
    // Boxes that may repeat, trak and pssh, are expected at their first occurrence, where a walk
    // over them begins. For mvex, meta and ainf the last occurrence is expected, so these calls
    // pass true.
    EXPECT_EQ(offset_of(file, moov.mvex_), child_start(node, "mvex", true));
    EXPECT_EQ(offset_of(file, moov.meta_), child_start(node, "meta", true));
    EXPECT_EQ(offset_of(file, moov.ainf_), child_start(node, "ainf", true));
    EXPECT_EQ(offset_of(file, moov.pssh_), child_start(node, "pssh"));
    for(ptree const* trak : children_of(node))
    {
      if(type_of(*trak) != "trak")
        continue;
      // The peer's tkhd supplies the id to search for. When it is missing, the ASSERT leaves this
      // function at once, so the null pointer is never used and moov is not added to `seen`.
      ptree const* tkhd = find_node(trak->get_child("children"), "tkhd");
      ASSERT_NE(tkhd, nullptr);
      trak_i const found = moov.find_trak(field<uint32_t>(*tkhd, "track_id"));
      // find_trak returns a view whose reader starts at the trak's payload, while the peer's start
      // is that of the header. The 8 bytes between them are the 32-bit size and the type.
      EXPECT_EQ(static_cast<uint64_t>(found.reader_.data() - file.data()),
                start_of(*trak) + 8);
    }
    seen.insert(type);
  }
  else if(type == "mvex")
  {
    mvex_i const mvex(box);
    // trex and trep can occur once per track, so the view points at the first of them, while mehd
    // is expected at its last occurrence.
    EXPECT_EQ(offset_of(file, mvex.trex_), child_start(node, "trex"));
    EXPECT_EQ(offset_of(file, mvex.mehd_), child_start(node, "mehd", true));
    EXPECT_EQ(offset_of(file, mvex.trep_), child_start(node, "trep"));
    seen.insert(type);
  }
  else if(type == "trex")
  {
    trex_i const trex(box);
    EXPECT_EQ(trex.get_track_id(), field<uint32_t>(node, "track_id"));
    EXPECT_EQ(trex.get_default_sample_description_index(),
              field<uint32_t>(node, "default_sample_description_index"));
    EXPECT_EQ(trex.get_default_sample_duration(),
              field<uint32_t>(node, "default_sample_duration"));
    EXPECT_EQ(trex.get_default_sample_size(),
              field<uint32_t>(node, "default_sample_size"));
    EXPECT_EQ(trex.get_default_sample_flags(),
              field<uint32_t>(node, "default_sample_flags"));
    seen.insert(type);
  }
  else if(type == "moof")
  {
    moof_i const moof(box);
    EXPECT_EQ(offset_of(file, moof.mfhd_), child_start(node, "mfhd"));
    EXPECT_EQ(offset_of(file, moof.traf_), child_start(node, "traf"));
    seen.insert(type);
  }
  else if(type == "traf")
  {
    traf_i const traf(box);
    EXPECT_EQ(offset_of(file, traf.tfhd_), child_start(node, "tfhd"));
    // The repeating trun is matched at its first occurrence. The boxes that come with `true` are
    // matched at their last, the rule that the hand-made senc rows further down check with two
    // boxes in one traf.
    EXPECT_EQ(offset_of(file, traf.tfdt_), child_start(node, "tfdt", true));
    EXPECT_EQ(offset_of(file, traf.trun_), child_start(node, "trun"));
    EXPECT_EQ(offset_of(file, traf.senc_), child_start(node, "senc", true));
    EXPECT_EQ(offset_of(file, traf.saiz_), child_start(node, "saiz", true));
    EXPECT_EQ(offset_of(file, traf.saio_), child_start(node, "saio", true));
    EXPECT_EQ(offset_of(file, traf.sdtp_), child_start(node, "sdtp", true));
    EXPECT_EQ(offset_of(file, traf.tfxd_),
              child_start(node, "uuid", true, "TfxdBox"));
    EXPECT_EQ(offset_of(file, traf.tfrf_),
              child_start(node, "uuid", true, "TfrfBox"));
    // The two user-type boxes are recorded from here under their own names, because their node
    // type is just uuid and the uuid branch below records nothing.
    if(traf.tfxd_ != traf.end())
      seen.insert("tfxd");
    if(traf.tfrf_ != traf.end())
      seen.insert("tfrf");
    seen.insert(type);
  }
  else if(type == "tfhd")
  {
    tfhd_i const tfhd(box);
    // Each optional tfhd field is present only when its flag bit is set, and the peer has no such
    // field otherwise. The tests of the bits guard both sides: field() would throw, and
    // get_sample_description_index() refuses a tfhd without an index.
    uint32_t const flags = field<uint32_t>(node, "flags");
    EXPECT_EQ(tfhd.get_flags(), flags);
    EXPECT_EQ(tfhd.get_track_id(), field<uint32_t>(node, "track_id"));
    if(flags & 0x01)
    {
      EXPECT_EQ(tfhd.get_base_data_offset(), field<uint64_t>(node, "base_data_offset"));
    }
    if(flags & 0x02)
    {
      EXPECT_EQ(tfhd.get_sample_description_index(),
                field<uint32_t>(node, "default_sample_description_index"));
    }
    if(flags & 0x08)
    {
      EXPECT_EQ(tfhd.get_default_sample_duration(),
                field<uint32_t>(node, "default_sample_duration"));
    }
    if(flags & 0x10)
    {
      EXPECT_EQ(tfhd.get_default_sample_size(),
                field<uint32_t>(node, "default_sample_size"));
    }
    if(flags & 0x20)
    {
      EXPECT_EQ(tfhd.get_default_sample_flags(),
                field<uint32_t>(node, "default_sample_flags"));
    }
    seen.insert(type);
  }
  else if(type == "tfdt")
  {
    tfdt_i const tfdt(box);
    EXPECT_EQ(tfdt.get_version(), field<uint32_t>(node, "version"));
    // Version 0 stores 32 bits and version 1 stores 64 bits, so the comparison has to take the
    // wider type.
    expect_u64(tfdt.get_base_media_decode_time(), node, "baseMediaDecodeTime");
    seen.insert(type);
  }
  else if(type == "trun")
  {
    trun_i const trun(box);
    uint32_t const flags = field<uint32_t>(node, "flags");
    EXPECT_EQ(trun.get_flags(), flags);
    EXPECT_EQ(trun.get_version(), field<uint32_t>(node, "version"));
    // An ASSERT, since the loop below is driven by the view's own count and would only add noise
    // once the two counts differ.
    ASSERT_EQ(trun.size(), field<uint32_t>(node, "sample_count"));
    if(flags & 0x01)
    {
      EXPECT_EQ(trun.get_data_offset(), field<int32_t>(node, "data_offset"));
    }
    if(flags & 0x04)
    {
      EXPECT_EQ(trun.get_first_sample_flags(),
                field<uint32_t>(node, "first_sample_flags"));
    }
    // One vector per optional field, filled only if the run carries that field. They hold int64_t
    // because composition offsets may be signed or use the full unsigned 32-bit range, and both
    // fit.
    std::vector<int64_t> durations, sizes, sample_flags, ctos;
    for(uint32_t i = 0; i != trun.size(); ++i)
    {
      trun_i::sample_t const s = trun[i];
      if(trun.has_sample_duration())
        durations.push_back(s.duration_);
      if(trun.has_sample_size())
        sizes.push_back(s.size_);
      if(trun.has_sample_flags())
        sample_flags.push_back(s.flags_);
      if(trun.has_sample_composition_time_offset())
        ctos.push_back(s.composition_offset_);
    }
    EXPECT_EQ(durations, numbers(node, "sample_duration"));
    EXPECT_EQ(sizes, numbers(node, "sample_size"));
    EXPECT_EQ(sample_flags, numbers(node, "sample_flags"));
    EXPECT_EQ(ctos, numbers(node, "sample_composition_time_offset"));
    seen.insert(type);
  }
  else if(type == "uuid" &&
          node.get<std::string>("fields.box_name", "") == "TfxdBox")
  {
    // Only the two times are compared. That the traf view finds this box is checked, and recorded,
    // in the traf branch.
    tfxd_i const tfxd(box);
    expect_u64(tfxd.get_fragment_absolute_time(), node, "absolute_time");
    expect_u64(tfxd.get_fragment_duration(), node, "duration");
  }
  else if(type == "sidx")
  {
    sidx_i const sidx(box);
    EXPECT_EQ(sidx.get_version(), field<uint32_t>(node, "version"));
    EXPECT_EQ(sidx.get_reference_id(), field<uint32_t>(node, "reference_ID"));
    EXPECT_EQ(sidx.get_timescale(), field<uint32_t>(node, "timescale"));
    expect_u64(sidx.get_earliest_presentation_time(), node,
               "earliest_presentation_time");
    expect_u64(sidx.get_first_offset(), node, "first_offset");
    std::vector<ptree const*> const refs = objects(node, "references");
    // The loop below advances the view's iterator once per peer reference, and stepping or reading
    // beyond the last reference fails, so the counts must agree first.
    ASSERT_EQ(sidx.size(), refs.size());
    sidx_i::const_iterator it = sidx.begin();
    // A sidx stores only durations; the start of a subsegment is the earliest presentation time
    // plus all durations before it. This running sum recomputes what the iterator has to deliver:
    // from 100 with durations 10, 20 and 30 the starts are 100, 110 and 130.
    uint64_t time = sidx.get_earliest_presentation_time();
    for(ptree const* ref : refs)
    {
      sidx_i::reference_t const r = *it;
      EXPECT_EQ(r.presentation_time_, time);
      EXPECT_EQ(r.reference_type_, ref->get<uint32_t>("reference_type"));
      EXPECT_EQ(r.referenced_size_, ref->get<uint32_t>("referenced_size"));
      EXPECT_EQ(r.subsegment_duration_, ref->get<uint32_t>("subsegment_duration"));
      EXPECT_EQ(r.starts_with_sap_, ref->get<uint32_t>("starts_with_SAP"));
      EXPECT_EQ(r.sap_type_, ref->get<uint32_t>("SAP_type"));
      EXPECT_EQ(r.sap_delta_time_, ref->get<uint32_t>("SAP_delta_time"));
      time += r.subsegment_duration_;
      ++it;
    }
    seen.insert(type);
  }
  else if(type == "mfra")
  {
    mfra_i const mfra(box);
    EXPECT_EQ(offset_of(file, mfra.mfro_), child_start(node, "mfro"));
    EXPECT_EQ(offset_of(file, mfra.tfra_), child_start(node, "tfra"));
    for(ptree const* tfra : children_of(node))
    {
      if(type_of(*tfra) == "tfra")
      {
        // find_tfra returns a position within the mfra rather than a view, so it can be compared
        // as a file offset like the child positions.
        EXPECT_EQ(offset_of(file, mfra.find_tfra(field<uint32_t>(*tfra, "track_ID"))),
                  start_of(*tfra));
      }
    }
    // These files hold no track 99. An unknown id gives the end position here, whereas moov's
    // find_trak fails for one.
    EXPECT_TRUE(mfra.find_tfra(99) == mfra.end());
    seen.insert(type);
  }
  else if(type == "tfra")
  {
    tfra_i const tfra(box);
    EXPECT_EQ(tfra.get_version(), field<uint32_t>(node, "version"));
    EXPECT_EQ(tfra.get_track_id(), field<uint32_t>(node, "track_ID"));
    // The box stores each width less one in two bits, so 0 stands for 1 byte and 3 for 4 bytes.
    // The view returns the real width and the peer the stored value, hence the + 1 on the peer's
    // side.
    EXPECT_EQ(tfra.get_traf_number_size(),
              field<uint32_t>(node, "length_size_of_traf_num") + 1);
    EXPECT_EQ(tfra.get_trun_number_size(),
              field<uint32_t>(node, "length_size_of_trun_num") + 1);
    EXPECT_EQ(tfra.get_sample_number_size(),
              field<uint32_t>(node, "length_size_of_sample_num") + 1);
    std::vector<ptree const*> const entries = objects(node, "entries");
    ASSERT_EQ(tfra.size(), entries.size());
    auto it = tfra.begin();
    for(ptree const* e : entries)
    {
      // The entry comes back by value, decoded from widths that vary from box to box. The view
      // turns the stored 1-based numbers into 0-based ones, so a stored 1 reads as 0.
      tfra_t::entry_t const entry = *it;
      EXPECT_EQ(entry.time_, e->get<uint64_t>("time"));
      EXPECT_EQ(entry.moof_offset_, e->get<uint64_t>("moof_offset"));
      // The peer keeps the stored 1-based numbers.
      EXPECT_EQ(entry.traf_number_ + 1, e->get<uint32_t>("traf_number"));
      EXPECT_EQ(entry.trun_number_ + 1, e->get<uint32_t>("trun_number"));
      EXPECT_EQ(entry.sample_number_ + 1, e->get<uint32_t>("sample_delta"));
      ++it;
    }
    // After exactly size() steps the iterator must equal end(), which shows that the two agree on
    // where the table stops.
    EXPECT_TRUE(it == tfra.end());
    seen.insert(type);
  }
  else if(type == "prft")
  {
    // The NTP time is a 64-bit fixed-point number with 32 fraction bits. Above 2^63 neighbouring
    // doubles are 2048 apart, so it cannot be compared exactly with the peer's reading; the
    // tolerance of 1e5 used below is about 23 microseconds.
    prft_i const prft(box);
    prft_t const record(prft);
    EXPECT_EQ(prft.get_version(), field<uint32_t>(node, "version"));
    EXPECT_EQ(record.flags_, field<uint32_t>(node, "flags"));
    EXPECT_EQ(record.reference_track_id_, field<uint32_t>(node, "ref_track_id"));
    EXPECT_EQ(record.media_time_, field<uint64_t>(node, "media_time"));
    // The peer reads 64-bit values into doubles.
    EXPECT_NEAR(static_cast<double>(record.ntp_timestamp_),
                field<double>(node, "ntp_timestamp"), 1e5);
    seen.insert(type);
  }
  else if(type == "ftyp" || type == "styp")
  {
    ftyp_i const ftyp(box);
    EXPECT_EQ(fourcc_to_string(ftyp.get_major_brand()),
              field<std::string>(node, "major_brand"));
    EXPECT_EQ(ftyp.get_minor_version(), field<uint32_t>(node, "minor_version"));
    // From the box size come off 8 bytes of header, 4 of major brand and 4 of minor version; the
    // rest is brands of 4 bytes each. A box of 28 bytes thus has 3 of them.
    EXPECT_EQ(ftyp.size(), (box.size() - 16) / 4);
    EXPECT_TRUE(ftyp.has_brand(ftyp.get_major_brand()));
    seen.insert(type);
  }
  else
    return;
}

// Visits the nodes depth first, each box before its children, and adds the types it could check to
// `seen`. A type without a branch in check_against_peer passes silently, which is why the caller
// tests `seen` afterwards.
void check_tree(std::vector<uint8_t> const& file, ptree const& nodes,
                std::set<std::string>& seen)
{
  // Only these are descended into. A trak is not among them: its position is checked from the
  // moov, but the boxes inside it are not compared here.
  static std::set<std::string> const containers = {"moov", "mvex", "moof",
                                                   "traf", "mfra"};
  for(auto const& c : nodes)
  {
    check_against_peer(file, c.second, seen);
    if(containers.count(type_of(c.second)))
      if(auto children = c.second.get_child_optional("children"))
        check_tree(file, *children, seen);
  }
}

TEST(fragment_views, every_box_of_ffmpeg_files_agrees_with_mp4box)
{
  fragment_media_t const& media = fragment_media_t::get();
  if(!media.available())
    QUILLON_SKIP_WITHOUT_PEER("ffmpeg is not installed");
  std::string const reason = mp4box_unavailable_reason();
  if(!reason.empty())
    QUILLON_SKIP_WITHOUT_PEER(reason);

  // Keyed by file and not merged, so that a box type found in one layout cannot hide its absence
  // from another.
  std::map<std::string, std::set<std::string>> seen;
  for(std::string const& name : fragment_media_t::fragmented())
  {
    SCOPED_TRACE(name);
    std::vector<uint8_t> const file = media.bytes(name);
    ptree const tree = mp4box_tree(media.path(name));
    // seen[name] creates the entry before any box is checked. A file in which nothing matched
    // therefore still appears in the map and fails the test of the common types.
    check_tree(file, tree.get_child("boxes"), seen[name]);
  }

  // Each layout exercised what it is there for.
  std::set<std::string> const common = {"ftyp", "moov", "mvex", "trex", "moof",
                                        "traf", "tfhd", "trun"};
  for(auto const& [name, types] : seen)
    for(std::string const& t : common)
      EXPECT_TRUE(types.count(t)) << name << " lacks " << t;
  // Boxes that only certain layouts produce. Looking up a name that was never visited creates an
  // empty set, so a renamed or dropped media file fails here and does not slip through.
  std::map<std::string, std::vector<std::string>> const own = {
    {"frag", {"mfra", "tfra", "tfdt"}}, {"sidx", {"sidx"}},
    {"dash", {"sidx"}},                 {"ismv", {"tfxd", "tfrf"}},
    {"prft", {"prft"}},                 {"segments", {"styp", "sidx"}}};
  for(auto const& [name, types] : own)
    for(std::string const& t : types)
      EXPECT_TRUE(seen[name].count(t)) << name << " lacks " << t;
}

// ---------------------------------------------------------------------------
// Samples against ffprobe

struct track_samples_t
{
  // The three vectors run in parallel: index i is the same sample in each, in decode order over
  // the whole file.
  std::vector<uint32_t> sizes_;
  std::vector<int64_t> ctos_;
  std::vector<uint64_t> dts_;
  // The decode time just behind the last sample read so far. A later track fragment without a time
  // of its own starts here.
  uint64_t end_ = 0;
};

// Every sample of every track as the views give them, with the tfhd and
// trex defaults applied the way a sample loader applies them.
std::map<uint32_t, track_samples_t> read_samples(std::vector<uint8_t> const& file)
{
  box_reader const top(file.data(), file.size());
  moov_i const moov(*top.find(make_fourcc("moov")));

  // Track defaults by track id. A traf whose track has no trex makes trexs.at() throw further
  // down, so a file without an mvex fails as soon as it has a track fragment.
  std::map<uint32_t, trex_i> trexs;
  if(moov.mvex_ != moov.end())
  {
    mvex_i const mvex(*moov.mvex_);
    // trex_ is only the position of the first trex, and the iterator then steps over every child
    // of the mvex. Other boxes may lie in between, so each one's type has to be tested. The traf
    // and trun walks below work the same way.
    for(auto it = mvex.trex_; it != mvex.end(); ++it)
      if((*it).type() == make_fourcc("trex"))
        trexs.emplace(trex_i(*it).get_track_id(), trex_i(*it));
  }

  std::map<uint32_t, track_samples_t> tracks;
  for(auto m = top.begin(); m != top.end(); ++m)
  {
    if((*m).type() != make_fourcc("moof"))
      continue;
    moof_i const moof(*m);
    // Starts anew for each moof and sums over its track fragments, since one moof may hold several
    // for the same track.
    std::map<uint32_t, uint64_t> fragment_durations;
    for(auto t = moof.traf_; t != moof.end(); ++t)
    {
      if((*t).type() != make_fourcc("traf"))
        continue;
      traf_i const traf(*t);
      tfhd_i const tfhd(*traf.tfhd_);
      uint32_t const id = tfhd.get_track_id();
      // Creates the record when the track is first met, with an end time of 0.
      track_samples_t& track = tracks[id];
      trex_i const& trex = trexs.at(id);
      uint32_t const flags = tfhd.get_flags();
      // The order of precedence: a default in the tfhd beats the one in the trex, and a value
      // stored per sample in the trun, tested further down, beats both.
      uint32_t const duration = (flags & 0x08) ? tfhd.get_default_sample_duration()
                                               : trex.get_default_sample_duration();
      uint32_t const size = (flags & 0x10) ? tfhd.get_default_sample_size()
                                           : trex.get_default_sample_size();
      // The start is taken from the tfdt if there is one, else from the tfxd, else from where the
      // track's previous fragment ended. The last case keeps times running through files that
      // store no fragment times at all.
      uint64_t dts = track.end_;
      if(traf.tfdt_ != traf.end())
        dts = tfdt_i(*traf.tfdt_).get_base_media_decode_time();
      else if(traf.tfxd_ != traf.end())
        dts = tfxd_i(*traf.tfxd_).get_fragment_absolute_time();

      // Kept apart from dts so that it can be compared with the view's own sum, however the start
      // time was found.
      uint64_t traf_duration = 0;
      for(auto r = traf.trun_; r != traf.end(); ++r)
      {
        if((*r).type() != make_fourcc("trun"))
          continue;
        trun_i const trun(*r);
        for(uint32_t i = 0; i != trun.size(); ++i)
        {
          trun_i::sample_t const s = trun[i];
          track.sizes_.push_back(trun.has_sample_size() ? s.size_ : size);
          track.ctos_.push_back(s.composition_offset_);
          track.dts_.push_back(dts);
          // Decided per run and not per track fragment: of two runs in one traf, one may carry
          // durations and the other rely on the default.
          uint32_t const d = trun.has_sample_duration() ? s.duration_ : duration;
          dts += d;
          traf_duration += d;
        }
      }
      track.end_ = dts;
      // The view is given the resolved default and must reach the same sum as the loop over the
      // samples.
      EXPECT_EQ(traf.get_duration(duration), traf_duration);
      fragment_durations[id] += traf_duration;
    }
    // The moov view has to resolve the defaults by itself here, since it is passed only the moof
    // and a track id.
    for(auto const& [id, d] : fragment_durations)
      EXPECT_EQ(moov.get_fragment_duration(moof, id), d) << "track " << id;
  }
  return tracks;
}

// One line of ffprobe's packet listing, in the stream's own time units. The times are signed
// because a stream may start before zero.
struct packet_t
{
  int64_t pts_;
  int64_t dts_;
  uint32_t size_;
};

// ffprobe's packets per stream index, in decode order.
std::map<uint32_t, std::vector<packet_t>> ffprobe_packets(std::string const& path)
{
  // The path is put between single quotes for the shell, so it must not contain one itself.
  std::istringstream in(run_command(
    "ffprobe -v quiet -show_entries packet=stream_index,pts,dts,size -of csv=p=0 '" +
    path + "' 2>/dev/null"));
  std::map<uint32_t, std::vector<packet_t>> out;
  std::string line;
  while(std::getline(in, line))
  {
    uint32_t index;
    long long pts, dts;
    uint32_t size;
    // A line counts only if all four columns are numbers. One with N/A for a time is dropped,
    // which then shows up as a differing sample count in the test below.
    if(std::sscanf(line.c_str(), "%u,%lld,%lld,%u", &index, &pts, &dts, &size) == 4)
      out[index].push_back({pts, dts, size});
  }
  return out;
}

TEST(fragment_views, samples_agree_with_ffprobe)
{
  fragment_media_t const& media = fragment_media_t::get();
  if(!media.available())
    QUILLON_SKIP_WITHOUT_PEER("ffmpeg is not installed");

  for(std::string const& name : fragment_media_t::fragmented())
  {
    SCOPED_TRACE(name);
    std::map<uint32_t, track_samples_t> const tracks = read_samples(media.bytes(name));
    // ffmpeg cannot read its own fragmented CENC output (its saio and saiz
    // sit in the empty sample tables); the clear twin holds the same samples
    // in the same layout.
    std::string const peer = name == "cenc" ? "frag" : name;
    // Times and sizes come from the peer file, while the samples were read from the file under
    // test; the two differ in name only for cenc.
    std::map<uint32_t, std::vector<packet_t>> const packets =
      ffprobe_packets(media.path(peer));
    ptree const probe = ffprobe(media.path(peer));
    std::vector<ptree> const streams = ffprobe_streams(probe);
    ASSERT_EQ(tracks.size(), packets.size());
    for(auto const& [id, track] : tracks)
    {
      SCOPED_TRACE("track " + std::to_string(id));
      // ffmpeg numbers its tracks from 1 in stream order.
      std::vector<packet_t> const& p = packets.at(id - 1);
      // This also makes the first elements usable: a list exists in `packets` only once a packet
      // was added, so p[0] is there, and with equal sizes the track has a first sample too.
      ASSERT_EQ(track.sizes_.size(), p.size());
      bool const video = streams.at(id - 1).get<std::string>("codec_type") == "video";
      // ffmpeg moves pts up by one constant when some offsets are negative.
      int64_t const shift = (p[0].pts_ - p[0].dts_) - track.ctos_[0];
      // A shift is tolerated only if some offset is negative. If the first offset is -512 and the
      // first packet has equal pts and dts, the shift is 0 - (-512) = 512, and that same amount is
      // then expected for every sample of the track.
      if(std::none_of(track.ctos_.begin(), track.ctos_.end(),
                      [](int64_t cto) { return cto < 0; }))
      {
        EXPECT_EQ(shift, 0);
      }
      for(std::size_t i = 0; i != p.size(); ++i)
      {
        EXPECT_EQ(track.sizes_[i], p[i].size_) << "sample " << i;
        // ffmpeg reads Smooth Streaming times from 0, not from tfxd, and
        // moves the DASH segments back by their init segment's edit.
        EXPECT_EQ(static_cast<int64_t>(track.dts_[i] - track.dts_[0]),
                  p[i].dts_ - p[0].dts_)
          << "sample " << i;
        if(name != "ismv" && name != "segments")
        {
          EXPECT_EQ(static_cast<int64_t>(track.dts_[i]), p[i].dts_) << "sample " << i;
        }
        // Offsets are compared for video only; for other tracks the sizes and decode times have to
        // do.
        if(video)
        {
          EXPECT_EQ(track.ctos_[i] + shift, p[i].pts_ - p[i].dts_) << "sample " << i;
        }
      }
      // Without a segment index ffmpeg takes a track's duration from its
      // samples (with one, from the index).
      std::string const duration_ts =
        streams.at(id - 1).get<std::string>("duration_ts", "N/A");
      bool const indexed = name == "dash" || name == "sidx" || name == "segments";
      if(duration_ts != "N/A" && !indexed)
      {
        // The span from the first decode time to the end of the last sample, so a track whose
        // fragments start late is still measured by its samples alone.
        EXPECT_EQ(track.end_ - track.dts_.front(), std::stoull(duration_ts));
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Hand-made boxes

std::vector<uint8_t> mvhd_box() { return make_box("mvhd", std::vector<uint8_t>(100, 0)); }

// A small trak that moov_i accepts and that find_trak can open. The id follows the two 32-bit
// times of a version 0 tkhd, and the mdhd gives a timescale of 1000.
std::vector<uint8_t> trak_box(uint32_t track_id)
{
  std::vector<uint8_t> const tkhd =
    make_box("tkhd", box_bytes_t().full(0, 7).zeros(8).u32(track_id).zeros(72));
  std::vector<uint8_t> const mdia = make_box(
    "mdia", concat({make_box("hdlr", std::vector<uint8_t>(24, 0)),
                    make_box("mdhd", box_bytes_t().full(0, 0).zeros(8).u32(1000).zeros(8)),
                    make_box("minf", {})}));
  return make_box("trak", concat({tkhd, mdia}));
}

// Only the default duration varies. The description index is 1, and the default size and flags are
// 0.
std::vector<uint8_t> trex_box(uint32_t track_id, uint32_t duration)
{
  return make_box("trex", box_bytes_t().full(0, 0).u32(track_id).u32(1).u32(duration)
                            .u32(0).u32(0));
}

// Writes `fields` as 32-bit words in the order given. The 64-bit base data offset thus takes two
// words, high half first. Nothing checks that the words suit the flags, which lets the bad-box
// table announce fields that are not there.
std::vector<uint8_t> tfhd_box(uint32_t track_id, uint32_t flags,
                              std::vector<uint32_t> const& fields = {})
{
  box_bytes_t b;
  b.full(0, flags).u32(track_id);
  for(uint32_t f : fields)
    b.u32(f);
  return make_box("tfhd", b);
}

// `words` holds first the run's own optional fields and then the fields sample by sample. The
// count is written as given and is independent of the number of words, so a run can claim samples
// it has no bytes for.
std::vector<uint8_t> trun_box(uint32_t flags, std::vector<uint32_t> const& words,
                              uint32_t count, uint32_t version = 0)
{
  box_bytes_t b;
  b.full(version, flags).u32(count);
  for(uint32_t w : words)
    b.u32(w);
  return make_box("trun", b);
}

// The 16 bytes of user type come first in the payload, ahead of even a version and flags, so
// `rest` has to bring those when the box has them.
std::vector<uint8_t> uuid_payload(uint128_t const& type, std::vector<uint8_t> const& rest)
{
  std::vector<uint8_t> out(16);
  write_uint128(out.data(), type);
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

TEST(fragment_views, moov_children_and_lookups)
{
  std::vector<uint8_t> const pssh = make_box("pssh", std::vector<uint8_t>(32, 0));
  // Placed with one pssh before it and another behind it, so the expected start of the walk can be
  // neither the first pssh nor the last.
  std::vector<uint8_t> const piff =
    make_box("uuid", uuid_payload(mp4_uuid_pssh, std::vector<uint8_t>(28, 0)));
  std::vector<uint8_t> const moov_bytes = make_box(
    "moov", concat({mvhd_box(), trak_box(3), pssh, trak_box(5), piff, pssh,
                    make_box("mvex", concat({trex_box(5, 40), trex_box(3, 30)}))}));
  moov_i const moov(box_of(moov_bytes));
  // Child offsets count from the moov's payload: the mvhd before it takes 8 bytes of header and
  // 100 of content.
  EXPECT_EQ(moov.trak_.offset(), 108u);
  // The PIFF header replaces the first pssh as the start of the walk.
  EXPECT_EQ(fourcc_to_string((*moov.pssh_).type()), "uuid");
  EXPECT_EQ(moov.find_trak(5).reader_.data(), moov_bytes.data() + 8 + 108 +
                                                  trak_box(3).size() + pssh.size() + 8);
  // An unknown track is an error here, and the id must appear in the message.
  expect_failure_containing([&] { moov.find_trak(7); }, TROV_MISSING_TRAK, "TrackBox:7");

  // Durations: trex defaults, then a tfhd default that stays for the later
  // track fragments of the moof.
  std::vector<uint8_t> const moof_bytes = make_box(
    "moof",
    concat({make_box("mfhd", box_bytes_t().full(0, 0).u32(1)),
            make_box("traf", concat({tfhd_box(3, 0), trun_box(0, {}, 4)})),
            make_box("traf", concat({tfhd_box(5, 0x08, {7}), trun_box(0, {}, 2)})),
            make_box("traf", concat({tfhd_box(5, 0), trun_box(0x100, {1, 2, 3}, 3),
                                     trun_box(0, {}, 10)}))}));
  moof_i const moof(box_of(moof_bytes));
  // No tfhd default, so the trex's 30 applies to 4 samples, giving 120.
  EXPECT_EQ(moov.get_fragment_duration(moof, 3), 4u * 30);
  // 2 samples of 7 give 14, the stored durations 1 + 2 + 3 give 6, and 10 samples of 7 give 70: 90
  // in all. The 40 of this track's trex is not used, although the second tfhd has no default of
  // its own.
  EXPECT_EQ(moov.get_fragment_duration(moof, 5), 2u * 7 + 6 + 10 * 7);
  // A track without a fragment in this moof has duration 0; that the moov does not know it either
  // is no error.
  EXPECT_EQ(moov.get_fragment_duration(moof, 9), 0u);
}

TEST(fragment_views, traf_tells_user_type_boxes_apart)
{
  std::vector<uint8_t> const senc = make_box("senc", box_bytes_t().full(0, 0).u32(0));
  // A free box whose payload begins with the senc user type has to be taken for a senc.
  std::vector<uint8_t> const free_senc =
    make_box("free", uuid_payload(mp4_uuid_senc, box_bytes_t().full(0, 0).u32(0)));
  std::vector<uint8_t> const tfxd =
    make_box("uuid", uuid_payload(mp4_uuid_tfxd, box_bytes_t().full(1, 0).u64(5).u64(6)));
  std::vector<uint8_t> const tfrf =
    make_box("uuid", uuid_payload(mp4_uuid_tfrf, box_bytes_t().full(1, 0).u8(0)));
  std::vector<uint8_t> const other = make_box("uuid", uuid_payload(uint128_t(1, 2), {}));
  // Three bytes cannot hold a user type of 16. The last row still expects uuid_ to stand on this
  // box, so a free box that is not recognised counts among the other user-type boxes and must not
  // be refused for its length.
  std::vector<uint8_t> const short_free = make_box("free", {1, 2, 3});

  struct row_t
  {
    char const* name_;
    std::vector<std::vector<uint8_t>> children_;
    // Index among the children (after tfhd) of the expected senc, tfxd,
    // tfrf and other user-type box; -1 for none.
    int senc_, tfxd_, tfrf_, uuid_;
  };
  std::vector<row_t> const rows = {
    {"free holding the PIFF senc", {free_senc}, 0, -1, -1, -1},
    {"senc then PIFF senc: the later wins", {senc, free_senc}, 1, -1, -1, -1},
    {"PIFF senc then senc: the later wins", {free_senc, senc}, 1, -1, -1, -1},
    {"tfxd and tfrf", {tfrf, tfxd}, -1, 1, 0, -1},
    {"other user types: the first one", {short_free, other}, -1, -1, -1, 0},
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.name_);
    // The tfhd is put first in every row because traf_i refuses a traf without one. It is not part
    // of the row's indexes.
    std::vector<std::vector<uint8_t>> parts = {tfhd_box(1, 0)};
    parts.insert(parts.end(), row.children_.begin(), row.children_.end());
    std::vector<uint8_t> const bytes = make_box("traf", concat(parts));
    traf_i const traf(box_of(bytes));
    // Turns a child position back into an index of the row by adding up box sizes. With a tfhd of
    // 16 bytes and a senc of 16 bytes, offset 16 is index 0 and offset 32 is index 1. A position
    // where no child starts gives -2, which no row expects.
    auto index_of = [&](box_reader::const_iterator const& it) {
      if(it == traf.end())
        return -1;
      uint64_t offset = parts[0].size();
      for(std::size_t i = 0; i != row.children_.size(); ++i)
      {
        if(offset == it.offset())
          return static_cast<int>(i);
        offset += row.children_[i].size();
      }
      return -2;
    };
    EXPECT_EQ(index_of(traf.senc_), row.senc_);
    EXPECT_EQ(index_of(traf.tfxd_), row.tfxd_);
    EXPECT_EQ(index_of(traf.tfrf_), row.tfrf_);
    EXPECT_EQ(index_of(traf.uuid_), row.uuid_);
  }

  tfxd_i const view(box_of(tfxd));
  EXPECT_EQ(view.get_fragment_absolute_time(), 5u);
  EXPECT_EQ(view.get_fragment_duration(), 6u);
}

TEST(fragment_views, tfhd_optional_fields_and_legacy_flags)
{
  // 0x3b sets 0x01, 0x02, 0x08, 0x10 and 0x20. These are five fields but six words, since the base
  // data offset takes two: 1 and 2 read as 0x100000002. The last word is a legacy flag value and
  // comes back mapped.
  tfhd_i const all(box_of(tfhd_box(9, 0x3b, {0x1, 0x2, 3, 4, 5, 0x00004002})));
  EXPECT_EQ(all.get_track_id(), 9u);
  EXPECT_EQ(all.get_base_data_offset(), 0x100000002u);
  EXPECT_EQ(all.get_sample_description_index(), 3u);
  EXPECT_EQ(all.get_default_sample_duration(), 4u);
  EXPECT_EQ(all.get_default_sample_size(), 5u);
  EXPECT_EQ(all.get_default_sample_flags(), 0x02400000u);

  // Pairs of stored and expected value. The first three are rewritten; the last two must come back
  // unchanged, so the mapping may touch only the values it knows.
  std::vector<std::pair<uint32_t, uint32_t>> const legacy = {
    {0x00004001, 0x01410000}, {0x00004002, 0x02400000}, {0x00008002, 0x02800000},
    {0x00008001, 0x00008001}, {0x01010000, 0x01010000}};
  for(auto const& [stored, read] : legacy)
  {
    // Tested on the function alone and then through the getter, which shows that the getter
    // applies it.
    EXPECT_EQ(map_legacy_sample_flags(stored), read);
    EXPECT_EQ(tfhd_i(box_of(tfhd_box(1, 0x20, {stored}))).get_default_sample_flags(),
              read);
  }
}

TEST(fragment_views, trun_fields_follow_their_flags)
{
  // Data offset, first sample flags, then per sample: duration, size,
  // flags and a signed offset (version 1).
  trun_i const trun(box_of(trun_box(
    0xf05, {static_cast<uint32_t>(-8), 0x02000000, 10, 100, 1, static_cast<uint32_t>(-20),
            11, 101, 2, 30},
    2, 1)));
  // The stored word is unsigned; the getter has to return it as a signed number.
  EXPECT_EQ(trun.get_data_offset(), -8);
  EXPECT_EQ(trun.get_first_sample_flags(), 0x02000000u);
  EXPECT_EQ(trun[0].duration_, 10u);
  EXPECT_EQ(trun[0].size_, 100u);
  // The sample's own stored flags. The first-sample flags are not merged in by the index operator
  // and have to be asked for separately.
  EXPECT_EQ(trun[0].flags_, 1u);
  EXPECT_EQ(trun[0].composition_offset_, -20);
  EXPECT_EQ(trun[1].composition_offset_, 30);
  expect_failure_containing([&] { trun[2]; }, TROV_500, "index < sample_count_");

  // Version 0 offsets are unsigned.
  trun_i const v0(box_of(trun_box(0x800, {0xfffffff0}, 1, 0)));
  EXPECT_EQ(v0[0].composition_offset_, 0xfffffff0);

  // A flag bit without a standard field still takes 4 bytes per sample.
  trun_i const odd(box_of(trun_box(0x1200, {7, 0xdead}, 1)));
  // 0x1200 is the size bit 0x200 and the unnamed bit 0x1000, so each sample takes 8 bytes. The
  // size is read from the first word, and the second is skipped.
  EXPECT_EQ(odd[0].size_, 7u);
  // This local hides the constant of the same name. The run has no optional fields at all, and
  // each one asked for reads as 0.
  trun_i const absent(box_of(trun_box(0, {}, 3)));
  EXPECT_EQ(absent.get_data_offset(), 0);
  EXPECT_EQ(absent[2].duration_, 0u);
}

// A run without per-sample fields may claim 2^32 - 1 samples of no bytes
// each: its size allows that. Nothing that reads it may step through the
// claimed samples one by one; durations come from the count. A run that
// carries a field per sample cannot claim more samples than its bytes hold.
TEST(fragment_views, trun_claiming_every_sample_without_fields)
{
  uint32_t const count = UINT32_MAX;
  trun_i const trun(box_of(trun_box(0x001, {16}, count)));
  EXPECT_EQ(trun.size(), count);
  EXPECT_EQ(trun.get_data_offset(), 16);
  // The last index is reachable at once, because a sample's position follows from index and stride
  // and does not need the samples before it.
  EXPECT_EQ(trun[count - 1].duration_, 0u);
  EXPECT_EQ(trun[count - 1].size_, 0u);

  std::vector<uint8_t> const moov_bytes =
    make_box("moov", concat({mvhd_box(), trak_box(3),
                             make_box("mvex", trex_box(3, 30))}));
  std::vector<uint8_t> const moof_bytes = make_box(
    "moof", concat({make_box("mfhd", box_bytes_t().full(0, 0).u32(1)),
                    make_box("traf", concat({tfhd_box(3, 0x08, {7}),
                                             trun_box(0, {}, count),
                                             trun_box(0, {}, count)}))}));
  moof_i const moof(box_of(moof_bytes));
  traf_i const traf(*moof.traf_);
  // 2 * 4294967295 * 7 is 60129542130, more than 32 bits hold. The cast makes the expected product
  // 64 bits wide, as the view's sum must be.
  EXPECT_EQ(traf.get_duration(7), 2 * uint64_t(count) * 7);
  EXPECT_EQ(moov_i(box_of(moov_bytes)).get_fragment_duration(moof, 3),
            2 * uint64_t(count) * 7);

  // With durations, every claimed sample needs its 4 bytes.
  for(uint32_t flags : {0x100u, 0x200u, 0x400u, 0x800u})
  {
    // Each of the four bits alone costs 4 bytes per sample, so the claim needs 17179869188 bytes
    // with the 8 before the samples, far more than the two words given.
    SCOPED_TRACE(flags);
    expect_failure_containing([&] { trun_i(box_of(trun_box(flags, {1, 2}, count))); },
                   TROV_415,
                   "Invalid trun box: a sample count of " + std::to_string(count) + " needs");
  }
}

TEST(fragment_views, tfra_entries_and_stride)
{
  // Version 1, all numbers of 1 byte: 19 bytes per entry.
  std::vector<uint8_t> const v1 = make_box(
    "tfra", box_bytes_t().full(1, 0).u32(2).u32(0).u32(2)
              .u64(1000).u64(5000).u8(1).u8(1).u8(1)
              .u64(2000).u64(9000).u8(2).u8(3).u8(4));
  tfra_i const tfra(box_of(v1));
  // Two times of 8 bytes and three numbers of 1 byte.
  EXPECT_EQ(tfra.stride(), 19u);
  auto it = tfra.begin();
  tfra_t::entry_t e = *it;
  EXPECT_EQ(e.time_, 1000u);
  EXPECT_EQ(e.moof_offset_, 5000u);
  EXPECT_EQ(e.traf_number_, 0u);
  EXPECT_EQ(e.trun_number_, 0u);
  EXPECT_EQ(e.sample_number_, 0u);
  e = *++it;
  EXPECT_EQ(e.traf_number_, 1u);
  EXPECT_EQ(e.trun_number_, 2u);
  EXPECT_EQ(e.sample_number_, 3u);
  EXPECT_EQ((*--it).time_, 1000u);
  // The iterator stands on the first entry again after the step above, so one more step back has
  // to fail rather than wrap the index round.
  expect_failure_containing([&] { --it; }, TROV_500, "index_");
  expect_failure_containing([&] { *tfra.end(); }, TROV_500, "index_ < tfra_->size()");

  // Version 0 with 2-, 3- and 4-byte numbers (size fields 1, 2, 3).
  std::vector<uint8_t> const v0 = make_box(
    "tfra", box_bytes_t().full(0, 0).u32(1).u32(0x1b).u32(1)
              .u32(7).u32(8).u16(0x0102).u24(0x030405).u32(0x06070809));
  tfra_i const wide(box_of(v0));
  // 0x1b is 01 10 11 in binary, which are the size fields 1, 2 and 3 for traf, trun and sample
  // numbers. With two 4-byte times the stride is 17.
  EXPECT_EQ(wide.stride(), 8u + 2 + 3 + 4);
  e = *wide.begin();
  EXPECT_EQ(e.time_, 7u);
  EXPECT_EQ(e.moof_offset_, 8u);
  EXPECT_EQ(e.traf_number_, 0x0101u);
  EXPECT_EQ(e.trun_number_, 0x030404u);
  EXPECT_EQ(e.sample_number_, 0x06070808u);
}

// `sizes` needs at least as many elements as `durations`. The top bit of a size word is the
// reference type, so a caller can set it through the size. The last word, 0x90000000, means that
// the subsegment starts with a stream access point of type 1 and delta time 0.
std::vector<uint8_t> sidx_box(uint32_t version, uint64_t ept,
                              std::vector<uint32_t> const& durations,
                              std::vector<uint32_t> const& sizes)
{
  box_bytes_t b;
  b.full(version, 0).u32(1).u32(90000);
  // Earliest presentation time and first offset are 32 bits wide in version 0 and 64 bits in
  // version 1, so for version 0 the time has to fit in 32 bits.
  if(version == 0)
    b.u32(static_cast<uint32_t>(ept)).u32(0);
  else
    b.u64(ept).u64(0);
  b.u16(0).u16(static_cast<uint32_t>(durations.size()));
  for(std::size_t i = 0; i != durations.size(); ++i)
    b.u32(sizes[i]).u32(durations[i]).u32(0x90000000);
  return make_box("sidx", b);
}

TEST(fragment_views, sidx_iterator_sums_and_lower_bound)
{
  std::vector<uint8_t> const bytes =
    sidx_box(1, 100, {10, 20, 30, 40}, {1, 0x80000002, 3, 4});
  sidx_i const sidx(box_of(bytes));
  sidx_i::const_iterator const first = sidx.begin();
  // Stepped once per reference, it ends up behind the last one. There it may be compared and asked
  // for its sums, but not read or advanced.
  sidx_i::const_iterator last = first;
  for(int i = 0; i != 4; ++i)
    ++last;
  EXPECT_EQ(last.duration_sum(), 100u);
  // The reference-type bit is not part of the size.
  EXPECT_EQ(last.size_sum(), 10u);
  // The failing steps are tried on copies, because `first` and `last` are still needed below.
  expect_failure_containing([&] { sidx_i::const_iterator it = last; ++it; }, TROV_500,
                 "index_ < sidx_->size()");
  expect_failure_containing([&] { last.ptr(); }, TROV_500, "index_ < sidx_->size()");
  expect_failure_containing([&] { sidx_i::const_iterator it = first; --it; }, TROV_500,
                 "index_");
  sidx_i::const_iterator back = last;
  --back;
  // The sums cover the references before the position, not the one it stands on: 100 + 10 + 20 +
  // 30 is 160, and the sizes 1 + 2 + 3 make 6.
  EXPECT_EQ((*back).presentation_time_, 160u);
  EXPECT_EQ(back.size_sum(), 6u);
  EXPECT_EQ((*first).reference_type_, 0u);
  EXPECT_EQ((*++sidx_i::const_iterator(first)).reference_type_, 1u);
  EXPECT_EQ((*first).starts_with_sap_, 1u);
  EXPECT_EQ((*first).sap_type_, 1u);

  // The references start at 100, 110, 130 and 160. The search gives the first one that starts at
  // or after the time, not the one that contains it: 131 gives index 3, and 161 gives the end
  // although the last reference runs until 200.
  std::vector<std::pair<uint64_t, uint32_t>> const searches = {
    {0, 0}, {100, 0}, {101, 1}, {110, 1}, {130, 2}, {131, 3}, {160, 3}, {161, 4}};
  for(auto const& [time, index] : searches)
  {
    sidx_i::const_iterator const found = sidx_lower_bound(first, last, time);
    EXPECT_EQ(found.index(), index) << time;
    // The end position has no reference to read.
    if(found != last)
    {
      EXPECT_GE((*found).presentation_time_, time);
    }
  }

  // Against std::lower_bound over random durations, from every start.
  std::mt19937 random(7);
  // The generator has a fixed seed, so each run sees the same durations. Those from 0 to 4 include
  // zeros, which give neighbouring references the same start; the search must then return the
  // first of them, as std::lower_bound does.
  std::vector<uint32_t> durations(50), sizes(50, 1);
  for(uint32_t& d : durations)
    d = random() % 5;
  std::vector<uint8_t> const many = sidx_box(0, 1000, durations, sizes);
  sidx_i const big(box_of(many));
  std::vector<uint64_t> times;
  uint64_t t = 1000;
  for(uint32_t d : durations)
  {
    times.push_back(t);
    t += d;
  }
  sidx_i::const_iterator end = big.begin();
  for(std::size_t i = 0; i != durations.size(); ++i)
    ++end;
  // Starts below the first time, 1000, and goes 2 beyond the end of the last reference, so both
  // ends are covered as well as every value between.
  for(uint64_t query = 995; query <= t + 2; ++query)
  {
    sidx_i::const_iterator const found = sidx_lower_bound(big.begin(), end, query);
    EXPECT_EQ(found.index(),
              std::lower_bound(times.begin(), times.end(), query) - times.begin())
      << query;
  }
}

// Version 0 puts the two strings before the fixed fields, so the position of every number depends
// on the string lengths.
std::vector<uint8_t> emsg_v0(std::string const& scheme, std::string const& value,
                             uint32_t timescale, uint32_t delta, uint32_t duration,
                             uint32_t id, std::vector<uint8_t> const& data)
{
  return make_box("emsg", box_bytes_t().full(0, 0).cstr(scheme).cstr(value)
                            .u32(timescale).u32(delta).u32(duration).u32(id).bytes(data));
}

// Version 1 puts the fixed fields first and the strings behind them, and stores an absolute 64-bit
// time in place of a delta.
std::vector<uint8_t> emsg_v1(std::string const& scheme, std::string const& value,
                             uint32_t timescale, uint64_t time, uint32_t duration,
                             uint32_t id, std::vector<uint8_t> const& data)
{
  return make_box("emsg", box_bytes_t().full(1, 0).u32(timescale).u64(time)
                            .u32(duration).u32(id).cstr(scheme).cstr(value).bytes(data));
}

TEST(fragment_views, emsg_read_rescales_to_the_target_timescale)
{
  // Version 0: base time plus the rescaled delta; 0xFFFF is unknown.
  emsg_t const a = emsg_read(
    emsg_i(box_of(emsg_v0("urn:a", "1", 1000, 500, 0xFFFF, 3, {9, 8}))), 90000, 90000);
  EXPECT_EQ(a.scheme_id_uri, "urn:a");
  EXPECT_EQ(a.value, "1");
  // 500 units of 1/1000 are 45000 of 1/90000, added to the base of 90000.
  EXPECT_EQ(a.presentation_time_, 90000u + 45000);
  EXPECT_EQ(a.event_duration_, UINT64_MAX);
  EXPECT_EQ(a.timescale_, 90000u);
  EXPECT_EQ(a.id_, 3u);
  EXPECT_EQ(a.message_data_, (std::vector<uint8_t>{9, 8}));

  // Version 1: the base time is not used; a 64-bit time is split so that
  // the product cannot overflow.
  emsg_t const b = emsg_read(
    emsg_i(box_of(emsg_v1("urn:b", "", 90000, 0x123456789ull, 0xFFFFFFFF, 4, {}))),
    777, 1000);
  // 4886718345 * 1000 / 90000 is 54296870.5 and is rounded down. The 777 passed as base must not
  // show up in the result.
  EXPECT_EQ(b.presentation_time_, 0x123456789ull * 1000 / 90000);
  EXPECT_EQ(b.event_duration_, UINT64_MAX);
  EXPECT_TRUE(b.message_data_.empty());
  emsg_t const c = emsg_read(
    emsg_i(box_of(emsg_v1("urn:c", "", 3, 0xFFFFFFFFFFFull, 3000, 5, {}))), 0, 48000);
  // Whole seconds and the remainder are rescaled apart and then added. Here 17592186044415 / 3 is
  // 5864062014805 with remainder 0, so the result is that times 48000.
  EXPECT_EQ(c.presentation_time_, 0xFFFFFFFFFFFull / 3 * 48000 +
                                    (0xFFFFFFFFFFFull % 3) * 48000 / 3);
  EXPECT_EQ(c.event_duration_, 48000000u);

  // The event's timescale is the divisor of the rescaling, so 0 has to be refused before it is
  // used.
  expect_failure_containing(
    [] { emsg_read(emsg_i(box_of(emsg_v0("urn:a", "", 0, 1, 1, 1, {}))), 0, 1000); },
    TROV_415, "Invalid emsg timescale");
  // The delta exists only in version 0, and asking a version 1 box for it gives 0. The reverse,
  // the absolute time asked of a version 0 box, fails, as the bad-box table checks.
  EXPECT_EQ(emsg_i(box_of(emsg_v1("urn:a", "", 1, 1, 1, 1, {}))).get_presentation_time_delta(),
            0u);
}

TEST(fragment_views, hand_made_events_agree_with_mp4box)
{
  std::string const reason = mp4box_unavailable_reason();
  if(!reason.empty())
    QUILLON_SKIP_WITHOUT_PEER(reason);
  std::vector<std::vector<uint8_t>> const boxes = {
    emsg_v0("urn:scte:scte35:2013:bin", "", 90000, 1234, 5000, 77, {1, 2, 3, 4}),
    emsg_v1("https://aomedia.org/emsg/ID3", "v", 1000, 0x1F0000000ull, 60, 8,
            {5, 6}),
  };
  temp_dir_t dir;
  std::string const path = dir.file("events.mp4");
  // The events are the whole file; there is no ftyp or moov around them.
  write_bytes(path, concat(boxes));
  ptree const tree = mp4box_tree(path);
  std::vector<ptree const*> nodes;
  find_nodes(tree.get_child("boxes"), "emsg", nodes);
  ASSERT_EQ(nodes.size(), boxes.size());
  for(std::size_t i = 0; i != boxes.size(); ++i)
  {
    emsg_i const emsg(box_of(boxes[i]));
    ptree const& n = *nodes[i];
    EXPECT_EQ(emsg.get_version(), field<uint32_t>(n, "version"));
    EXPECT_EQ(std::string(emsg.get_scheme_id_uri()), field<std::string>(n, "scheme_id_uri"));
    EXPECT_EQ(std::string(emsg.get_value()), field<std::string>(n, "value"));
    EXPECT_EQ(emsg.get_timescale(), field<uint32_t>(n, "timescale"));
    // Each version has its own time field, and the peer names only the one that is stored, so the
    // other cannot be asked for.
    if(emsg.get_version() == 0)
    {
      EXPECT_EQ(emsg.get_presentation_time_delta(),
                field<uint32_t>(n, "presentation_time_delta"));
    }
    else
      EXPECT_EQ(emsg.get_presentation_time(), field<uint64_t>(n, "presentation_time"));
    EXPECT_EQ(emsg.get_event_duration(), field<uint32_t>(n, "event_duration"));
    EXPECT_EQ(emsg.get_id(), field<uint32_t>(n, "id"));
    // The message is given as a pointer and a size, and is widened to int64_t to match what
    // numbers() returns.
    std::vector<int64_t> const data(emsg.get_message_data(),
                                    emsg.get_message_data() + emsg.get_message_size());
    EXPECT_EQ(data, numbers(n, "message_data"));
  }
}

TEST(fragment_views, file_level_boxes)
{
  // A styp has the same layout as an ftyp and is read through the same view. Its 16 bytes of
  // payload are major brand, minor version and two brands.
  std::vector<uint8_t> const ftyp =
    make_box("styp", box_bytes_t().fourcc("msdh").u32(0).fourcc("msdh").fourcc("msix"));
  ftyp_i const view(box_of(ftyp));
  EXPECT_EQ(view.size(), 2u);
  EXPECT_EQ(view[1], make_fourcc("msix"));
  EXPECT_TRUE(view.has_brand(make_fourcc("msix")));
  EXPECT_FALSE(view.has_brand(make_fourcc("iso6")));
  expect_failure_containing([&] { view[2]; }, TROV_500, "index < size()");

  std::vector<uint8_t> const uuid = make_box("uuid", uuid_payload(uint128_t(1, 2), {7}));
  uuid_i const u(box_of(uuid));
  EXPECT_EQ(u.get_user_type(), uint128_t(1, 2));
  EXPECT_EQ(u.get_data_size(), 1u);
  EXPECT_EQ(u.get_data()[0], 7);

  // A base location that fills its field has no terminator.
  std::string const full(256, 'b');
  std::vector<uint8_t> const bloc = make_box(
    "bloc", box_bytes_t().full(0, 0).chars(full.data(), 256).cstr("http://p/").zeros(247)
              .zeros(512));
  bloc_i const b(box_of(bloc));
  // Reading has to stop at the field's 256 bytes. A search for the terminator alone would run on
  // into the purchase location that follows.
  EXPECT_EQ(std::string(b.get_base_location()), full);
  EXPECT_EQ(std::string(b.get_purchase_location()), "http://p/");
}

TEST(fragment_views, views_over_bucket_chains)
{
  std::vector<uint8_t> const bytes = emsg_v0("urn:x", "y", 10, 1, 2, 3, {4});
  unique_buckets_ptr chain = buckets_create();
  // Two links, so that the view makes the chain contiguous first.
  buckets_insert_tail(chain.get(), bucket_t::heap_create(bytes.data(), 10));
  buckets_insert_tail(chain.get(), bucket_t::heap_create(bytes.data() + 10,
                                                         bytes.size() - 10));
  emsg_i const emsg(chain.get());
  EXPECT_EQ(std::string(emsg.get_scheme_id_uri()), "urn:x");
  EXPECT_EQ(emsg.get_id(), 3u);

  std::vector<uint8_t> const sidx = sidx_box(0, 5, {1}, {2});
  unique_buckets_ptr sidx_chain = buckets_create();
  buckets_insert_tail(sidx_chain.get(), bucket_t::heap_create(sidx.data(), sidx.size()));
  EXPECT_EQ(sidx_i(sidx_chain.get()).size(), 1u);

  // A chain without bytes has no header to read, and is reported as a preamble of size 0 and type
  // 0.
  unique_buckets_ptr empty = buckets_create();
  expect_failure_containing([&] { moof_i m(empty.get()); }, TROV_415,
                            "Invalid preamble (size=0 type=0x00000000)");
}

// ---------------------------------------------------------------------------
// Bad input: every view refuses what it cannot read, with its code and text,
// and never reads past the box (each box sits at the end of its own
// allocation, so a sanitizer build catches any stray read).

struct bad_box_t
{
  // Printed as the trace of a failing row, so it should tell the rows apart.
  char const* name_;
  std::vector<uint8_t> bytes_;
  // What has to fail: usually just building the view, otherwise a getter called on a view that
  // could be built.
  std::function<void(box_reader::box_t const&)> use_;
  trov_result code_;
  // Only a part of the message has to match, so a row may quote the whole condition or just its
  // closing words.
  char const* text_;
};

// Gives a use_ function that only constructs the view, for rows whose damage the constructor must
// notice itself. The cast to void keeps the unused variable from raising a warning.
template<class View>
std::function<void(box_reader::box_t const&)> build()
{
  return [](box_reader::box_t const& box) { View view(box); (void)view; };
}

// Most rows sit one byte or one field below a limit, so that a check that is off by one shows. A
// trun with flags 0x305 and 10 samples needs 8 bytes of fixed fields, 4 each for data offset and
// first flags, and 10 * 8 for the samples: 96, and the row has 95.
std::vector<bad_box_t> bad_boxes()
{
  std::vector<uint8_t> const mfhd = make_box("mfhd", box_bytes_t().full(0, 0).u32(1));
  std::vector<uint8_t> const tfhd = tfhd_box(1, 0);
  // Some rows aim at arithmetic. Flags 0xff00 make a stride of 32, and 0x08000000 * 32 is exactly
  // 2^32, which would be 0 in 32 bits; the message must give 4294967304, that product plus 8. In
  // the moov row, a child claims 200 bytes where just its 8 header bytes exist, so 192 are
  // missing.
  return {
    {"moov without mvhd", make_box("moov", trak_box(1)), build<moov_i>(), TROV_415,
     "has_mvhd == 1 && \"Need exactly one mvhd box\""},
    {"moov with two mvhd", make_box("moov", concat({mvhd_box(), mvhd_box(), trak_box(1)})),
     build<moov_i>(), TROV_415, "Need exactly one mvhd box"},
    {"moov without trak", make_box("moov", mvhd_box()), build<moov_i>(), TROV_415,
     "has_trak >= 1 && \"Need one or more trak box\""},
    {"moov with a child past its end",
     make_box("moov", concat({mvhd_box(), box_bytes_t().u32(200).fourcc("trak").get()})),
     build<moov_i>(), TROV_PREMATURE_END_OF_BOX, "Missing 192 bytes"},
    {"mvex without trex", make_box("mvex", make_box("mehd", std::vector<uint8_t>(8, 0))),
     build<mvex_i>(), TROV_415, "has_trex >= 1 && \"Need one or more trex box\""},
    {"trex short", make_box("trex", std::vector<uint8_t>(23, 1)), build<trex_i>(),
     TROV_415, "size >= 24 && \"Invalid trex box\""},
    {"trex track 0", trex_box(0, 1), build<trex_i>(), TROV_415,
     "track_id_ && \"Invalid track_id in trex box\""},
    {"moof without mfhd", make_box("moof", make_box("traf", tfhd)), build<moof_i>(),
     TROV_415, "has_mfhd == 1 && \"Need exactly one mfhd box\""},
    {"traf without tfhd", make_box("traf", trun_box(0, {}, 0)), build<traf_i>(),
     TROV_415, "has_tfhd == 1 && \"Need exactly one tfhd box\""},
    {"traf with two meta",
     make_box("traf", concat({tfhd, make_box("meta", {}), make_box("meta", {})})),
     build<traf_i>(), TROV_415, "has_meta <= 1 && \"Need exactly zero or one meta box\""},
    {"traf with a damaged trun", make_box("traf", concat({tfhd, trun_box(0x100, {}, 1)})),
     [](box_reader::box_t const& box) { traf_i(box).get_duration(0); }, TROV_415,
     "Invalid trun box: a sample count of 1 needs 12 bytes after its header, it has 8"},
    {"tfhd short", make_box("tfhd", std::vector<uint8_t>(7, 1)), build<tfhd_i>(),
     TROV_415, "size >= 8 && \"Invalid tfhd box\""},
    {"tfhd track 0", tfhd_box(0, 0), build<tfhd_i>(), TROV_415,
     "track_id_ && \"Invalid track_id in tfhd box\""},
    {"tfhd without its announced fields", tfhd_box(1, 0x3b, {0, 0, 0, 0, 0}),
     build<tfhd_i>(), TROV_415, "size >= fields_size && \"Invalid tfhd box\""},
    {"tfhd without its base data offset", tfhd_box(1, 0x01, {0}), build<tfhd_i>(),
     TROV_415, "Invalid tfhd box"},
    {"tfhd with index 0", tfhd_box(1, 0x02, {0}),
     [](box_reader::box_t const& box) { tfhd_i(box).get_sample_description_index(); },
     TROV_415, "sample_description_index && \"Invalid sample_description_index in tfhd box\""},
    {"tfhd without index",
     tfhd_box(1, 0),
     [](box_reader::box_t const& box) { tfhd_i(box).get_sample_description_index(); },
     TROV_415, "Invalid sample_description_index in tfhd box"},
    {"trun short", make_box("trun", std::vector<uint8_t>(7, 0)), build<trun_i>(),
     TROV_415, "size_ >= 8 && \"Invalid trun box\""},
    {"trun 0x305 with 10 samples in 95 bytes",
     make_box("trun", concat({box_bytes_t().full(0, 0x305).u32(10).get(),
                              std::vector<uint8_t>(87, 0)})),
     build<trun_i>(), TROV_415,
     "Invalid trun box: a sample count of 10 needs 96 bytes after its header, it has 95"},
    {"trun whose count times stride overflows 32 bits",
     trun_box(0xff00, {}, 0x08000000), build<trun_i>(), TROV_415,
     "Invalid trun box: a sample count of 134217728 needs 4294967304 bytes after its header"},
    {"tfdt short", make_box("tfdt", {0, 0, 0}), build<tfdt_i>(), TROV_415,
     "size >= 4 && \"Invalid tfdt box\""},
    {"tfdt version 2", make_box("tfdt", box_bytes_t().full(2, 0).u64(0)), build<tfdt_i>(),
     TROV_415, "version < 2 && \"Unsupported tfdt version\""},
    {"tfdt version 0 short", make_box("tfdt", box_bytes_t().full(0, 0).u16(0)),
     build<tfdt_i>(), TROV_415, "size >= 8 && \"Invalid tfdt box\""},
    {"tfdt version 1 short", make_box("tfdt", box_bytes_t().full(1, 0).u32(0)),
     build<tfdt_i>(), TROV_415, "size >= 12 && \"Invalid tfdt box\""},
    {"tfxd without user type", make_box("uuid", std::vector<uint8_t>(15, 0)),
     build<tfxd_i>(), TROV_415, "size >= 16 && \"Invalid uuid box\""},
    {"tfxd of another user type", make_box("uuid", uuid_payload(mp4_uuid_tfrf, {})),
     build<tfxd_i>(), TROV_415, "read_128(data_) == mp4_uuid_tfxd"},
    {"tfxd short", make_box("uuid", uuid_payload(mp4_uuid_tfxd, {1, 0})),
     build<tfxd_i>(), TROV_415, "size >= 4 && \"Invalid tfxd box\""},
    {"tfxd version 2", make_box("uuid", uuid_payload(mp4_uuid_tfxd, box_bytes_t().full(2, 0).u64(0).u64(0))),
     build<tfxd_i>(), TROV_415, "version < 2 && \"Unsupported tfxd version\""},
    {"tfxd version 0 short", make_box("uuid", uuid_payload(mp4_uuid_tfxd, box_bytes_t().full(0, 0).u32(0))),
     build<tfxd_i>(), TROV_415, "size >= 12 && \"Invalid tfxd box\""},
    {"tfxd version 1 short", make_box("uuid", uuid_payload(mp4_uuid_tfxd, box_bytes_t().full(1, 0).u64(0).u32(0))),
     build<tfxd_i>(), TROV_415, "size >= 20 && \"Invalid tfxd box\""},
    {"mfra without mfro", make_box("mfra", make_box("tfra", {})), build<mfra_i>(),
     TROV_415, "has_mfro == 1 && \"Need exactly one mfro box\""},
    {"tfra short", make_box("tfra", std::vector<uint8_t>(15, 0)), build<tfra_i>(),
     TROV_415, "size_ >= 16 && \"Invalid tfra box\""},
    {"tfra track 0", make_box("tfra", box_bytes_t().full(1, 0).u32(0).u32(0).u32(0)),
     build<tfra_i>(), TROV_415, "track_id_ && \"Invalid track_id in tfra box\""},
    {"tfra entries past the end",
     make_box("tfra", box_bytes_t().full(1, 0).u32(1).u32(0).u32(1).zeros(18)),
     build<tfra_i>(), TROV_415, "size_ >= 16 + size() * stride_ && \"Invalid tfra box\""},
    {"tfra with a count that would wrap 32 bits",
     make_box("tfra", box_bytes_t().full(1, 0).u32(1).u32(0x3f).u32(0xffffffff).zeros(28)),
     build<tfra_i>(), TROV_415, "Invalid tfra box"},
    {"sidx of 23 bytes", make_box("sidx", std::vector<uint8_t>(23, 0)), build<sidx_i>(),
     TROV_415, "Invalid sidx box"},
    {"sidx version 1 of 31 bytes",
     make_box("sidx", concat({box_bytes_t().full(1, 0).get(), std::vector<uint8_t>(27, 0)})),
     build<sidx_i>(), TROV_415, "Invalid sidx box"},
    {"sidx references past the end",
     make_box("sidx", concat({box_bytes_t().full(0, 0).zeros(18).u16(2).get(),
                              std::vector<uint8_t>(23, 0)})),
     build<sidx_i>(), TROV_415, "Invalid sidx box"},
    {"emsg short", make_box("emsg", std::vector<uint8_t>(17, 1)), build<emsg_i>(),
     TROV_415, "size_ >= 18 && \"Invalid emsg box\""},
    {"emsg version 2", make_box("emsg", box_bytes_t().full(2, 0).zeros(30)),
     build<emsg_i>(), TROV_415, "version < 2 && \"Unsupported emsg version\""},
    {"emsg scheme without terminator",
     make_box("emsg", box_bytes_t().full(0, 0).chars("urn:abcdefghijklmnopq", 20)),
     build<emsg_i>(), TROV_415, "first != last && \"Invalid zero-terminated string\""},
    {"emsg value without terminator",
     make_box("emsg", box_bytes_t().full(0, 0).cstr("urn:a").chars("valuevaluevalue", 15)),
     build<emsg_i>(), TROV_415, "first != last && \"Invalid zero-terminated string\""},
    {"emsg version 0 without its fixed fields",
     make_box("emsg", box_bytes_t().full(0, 0).cstr("urn:abc").cstr("v").zeros(15)),
     build<emsg_i>(), TROV_415, "fixed_end <= size_ && \"Invalid emsg box\""},
    {"emsg version 1 without its fixed fields",
     make_box("emsg", box_bytes_t().full(1, 0).zeros(19)), build<emsg_i>(), TROV_415,
     "size_ >= 24 && \"Invalid emsg box\""},
    {"emsg version 1 value without terminator",
     make_box("emsg", box_bytes_t().full(1, 0).zeros(20).cstr("urn:a").chars("v", 1)),
     build<emsg_i>(), TROV_415, "Invalid zero-terminated string"},
    {"emsg version 1 presentation time asked of version 0",
     emsg_v0("urn:a", "", 1, 1, 1, 1, {}),
     [](box_reader::box_t const& box) { emsg_i(box).get_presentation_time(); }, TROV_500,
     "get_version() == 1"},
    {"prft short", make_box("prft", {0, 0, 0}), build<prft_i>(), TROV_415,
     "size >= 4 && \"Invalid prft box\""},
    {"prft version 2", make_box("prft", box_bytes_t().full(2, 0).zeros(20)),
     build<prft_i>(), TROV_415, "version < 2 && \"Unsupported prft version\""},
    {"prft version 0 short", make_box("prft", box_bytes_t().full(0, 0).zeros(11)),
     build<prft_i>(), TROV_415, "size >= 16 && \"Invalid prft box\""},
    {"prft version 1 short", make_box("prft", box_bytes_t().full(1, 0).zeros(15)),
     build<prft_i>(), TROV_415, "size >= 20 && \"Invalid prft box\""},
    {"prft version 0 without its media time",
     make_box("prft", box_bytes_t().full(0, 0).u32(1).u64(2)), build<prft_i>(), TROV_415,
     "size >= 20 && \"Invalid prft box\""},
    {"prft version 1 without all of its media time",
     make_box("prft", box_bytes_t().full(1, 0).u32(1).u64(2).u32(3)), build<prft_i>(),
     TROV_415, "size >= 24 && \"Invalid prft box\""},
    {"ftyp short", make_box("ftyp", box_bytes_t().fourcc("isom")), build<ftyp_i>(),
     TROV_415, "size_ >= 8 && \"Invalid ftyp box\""},
    {"ftyp with a partial brand", make_box("ftyp", box_bytes_t().fourcc("isom").u32(0).u16(0)),
     build<ftyp_i>(), TROV_415, "size_ % 4 == 0 && \"Invalid ftyp box\""},
    {"uuid short", make_box("uuid", std::vector<uint8_t>(15, 0)), build<uuid_i>(),
     TROV_415, "size_ >= 16 && \"Invalid uuid box\""},
    {"bloc short", make_box("bloc", std::vector<uint8_t>(1027, 0)), build<bloc_i>(),
     TROV_415, "size_ >= 4 + 1024 && \"Invalid bloc box\""},
    {"bloc version 1", make_box("bloc", box_bytes_t().full(1, 0).zeros(1024)),
     build<bloc_i>(), TROV_415, "version < 1 && \"Unsupported bloc version\""},
    {"box shorter than its header", box_bytes_t().u32(1).fourcc("moof").u64(8).get(),
     build<moof_i>(), TROV_415, "Invalid preamble (size=8 type=moof)"},
  };
}

TEST(fragment_views, bad_boxes_fail_with_their_code_and_text)
{
  for(bad_box_t const& row : bad_boxes())
  {
    SCOPED_TRACE(row.name_);
    // An array of exactly the box's size. A vector might own spare capacity behind its last byte,
    // and a stray read there could go unnoticed.
    std::unique_ptr<uint8_t[]> const exact(new uint8_t[row.bytes_.size()]);
    std::copy(row.bytes_.begin(), row.bytes_.end(), exact.get());
    // Taken inside the check: the walk itself refuses a header that is
    // longer than its box.
    expect_failure_containing(
      [&] { row.use_(*box_reader(exact.get(), row.bytes_.size()).begin()); }, row.code_,
      row.text_);
  }
}

TEST(fragment_views, accepted_edge_sizes)
{
  // The smallest boxes each view takes.
  trun_i const trun(box_of(make_box(
    "trun", concat({box_bytes_t().full(0, 0x305).u32(10).get(), std::vector<uint8_t>(88, 0)}))));
  EXPECT_EQ(trun.size(), 10u);
  // An mfra with no children at all is taken, although one with a tfra and no mfro is refused.
  EXPECT_NO_THROW(mfra_i(box_of(make_box("mfra", {}))));
  EXPECT_NO_THROW(tfdt_i(box_of(make_box("tfdt", box_bytes_t().full(0, 0).u32(5)))));
  // Without the flag bit the default sample flags read as 0; the missing field is no error here,
  // unlike the sample description index.
  EXPECT_EQ(tfhd_i(box_of(tfhd_box(1, 0))).get_default_sample_flags(), 0u);
  EXPECT_EQ(sidx_i(box_of(make_box("sidx", std::vector<uint8_t>(24, 0)))).size(), 0u);
  EXPECT_EQ(prft_i(box_of(make_box("prft", box_bytes_t().full(0, 0).u32(1).u64(2).u32(3))))
              .get_media_time(),
            3u);
  // The two zero bytes are the terminators of an empty scheme and an empty value. The 16 bytes of
  // fixed fields then reach exactly to the end, which leaves a message of size 0.
  emsg_i const emsg(box_of(make_box("emsg", box_bytes_t().full(0, 0).u8(0).u8(0).zeros(16))));
  EXPECT_EQ(emsg.get_message_size(), 0u);
  EXPECT_EQ(ftyp_i(box_of(make_box("ftyp", std::vector<uint8_t>(8, 0)))).size(), 0u);
}

TEST(fragment_views, reading_fragments_allocates_nothing)
{
  fragment_media_t const& media = fragment_media_t::get();
  if(!media.available())
    QUILLON_SKIP_WITHOUT_PEER("ffmpeg is not installed");
  // The copy of the file is made before the counter is read, so its own allocation does not count.
  std::vector<uint8_t> const file = media.bytes("dash");
  box_reader const top(file.data(), file.size());

  // From here to the comparison below, only code that must not allocate may run. A string, a trace
  // or a container added in between would make the test fail.
  std::size_t const before = allocations;
  moov_i const moov(*top.find(make_fourcc("moov")));
  uint64_t total = 0;
  uint64_t references = 0;
  for(auto it = top.begin(); it != top.end(); ++it)
  {
    box_reader::box_t const box = *it;
    if(box.type() == make_fourcc("moof"))
    {
      moof_i const moof(box);
      total += moov.get_fragment_duration(moof, 1) + moov.get_fragment_duration(moof, 2);
      for(auto t = moof.traf_; t != moof.end(); ++t)
      {
        traf_i const traf(*t);
        tfhd_i const tfhd(*traf.tfhd_);
        // Takes the first run of the track fragment only. Both this and the tfdt below are read
        // without testing for the end, so each traf of the file must have them.
        trun_i const trun(*traf.trun_);
        for(uint32_t i = 0; i != trun.size(); ++i)
          total += trun[i].size_;
        total += tfdt_i(*traf.tfdt_).get_base_media_decode_time() + tfhd.get_track_id();
      }
    }
    else if(box.type() == make_fourcc("sidx"))
    {
      sidx_i const sidx(box);
      sidx_i::const_iterator last = sidx.begin();
      for(uint32_t i = 0; i != sidx.size(); ++i)
        ++last;
      // The searches are included in the measurement, as copying and stepping iterators must not
      // allocate either.
      references += sidx_lower_bound(sidx.begin(), last, 1000).index();
    }
  }
  EXPECT_EQ(allocations, before);
  // Shows that fragments were really walked; with no moof found, the unchanged count would prove
  // nothing.
  EXPECT_GT(total, 0u);
  (void)references;
  // The count does see allocations.
  std::vector<int> const probe(1);
  // The vector's single buffer is exactly one allocation. This also depends on the passing
  // expectations above not allocating anything themselves.
  EXPECT_EQ(allocations, before + 1);
}

} // namespace
