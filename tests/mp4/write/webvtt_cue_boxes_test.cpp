/*
 * Writes WebVTT cue boxes, reads them back and gives the cues of a sample their source
 * identifiers, comparing the results with boxes put together by hand. The helpers cue and
 * cue_bytes turn the same four values into the model and the expected bytes, while write_cue and
 * read_cue run the code under test in either direction. For the rewrite, sample_of puts bytes into
 * a bucket chain, rewrite_vttc_boxes changes that chain in place and bytes_of copies it out again.
 * A source identifier of 0 means that the cue has none.
 */
#include "mp4/write/webvtt_cue_boxes.h"

#include "io/bucket_writer.h"
#include "io/output_buckets.h"
#include "mp4/mp4_test_media.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace trov_test;
using trov::make_fourcc;
using trov_test::hex_of_bytes;
using trov::vttc_t;

// A cue as ISO/IEC 14496-30 lays it out: `vttc` holding the text boxes
// and the 32-bit source identifier, each child present only when set.
std::vector<uint8_t> cue_bytes(std::string const& iden, std::string const& settings,
                               std::string const& payload, uint32_t source_id)
{
  // Built without the cue writer, so comparing the two is a real check. The order iden, sttg,
  // payl, vsid is part of what is compared.
  std::vector<std::vector<uint8_t>> children;
  auto text = [](std::string const& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  if(!iden.empty())
    children.push_back(make_box("iden", text(iden)));
  if(!settings.empty())
    children.push_back(make_box("sttg", text(settings)));
  children.push_back(make_box("payl", text(payload)));
  if(source_id != 0)
    children.push_back(make_box("vsid", box_bytes_t().u32(source_id)));
  return make_box("vttc", concat(children));
}

// Takes its arguments in the order of cue_bytes, so one table row can feed both.
vttc_t cue(std::string const& iden, std::string const& settings,
           std::string const& payload, uint32_t source_id)
{
  vttc_t c;
  c.iden_ = iden;
  c.settings_ = settings;
  c.payload_ = payload;
  c.source_id_ = source_id;
  return c;
}

// vttc_size, the count vttc_write returns and the writer's final position must all agree. These
// are EXPECTs because a gtest ASSERT cannot be used in a function that returns a value.
std::vector<uint8_t> write_cue(vttc_t const& c)
{
  std::vector<uint8_t> out(trov::vttc_size(c));
  trov::memory_writer writer(out.data(), out.size());
  EXPECT_EQ(trov::vttc_write(c, writer), out.size());
  EXPECT_EQ(writer.tell(), out.size());
  return out;
}

// Throws on a malformed cue, which the refusal test relies on.
vttc_t read_cue(std::vector<uint8_t> const& bytes)
{
  return vttc_t(trov::vttc_i(box_of(bytes)));
}

// Compares field by field, so a failure shows which one was lost.
void expect_same_cue(vttc_t const& a, vttc_t const& b)
{
  EXPECT_EQ(a.iden_, b.iden_);
  EXPECT_EQ(a.settings_, b.settings_);
  EXPECT_EQ(a.payload_, b.payload_);
  EXPECT_EQ(a.source_id_, b.source_id_);
}

// A sample as a bucket chain, and back.
trov::unique_buckets_ptr sample_of(std::vector<uint8_t> const& bytes)
{
  trov::unique_buckets_ptr sample = trov::buckets_create();
  trov::bucket_writer(sample.get(), 0).write_vector(bytes);
  return sample;
}

// Copies the bytes out, so the result does not depend on the chain afterwards. A null pointer from
// buckets_flatten gives an empty vector.
std::vector<uint8_t> bytes_of(buckets_t* sample)
{
  uint64_t const size = buckets_size(sample);
  uint8_t const* data = trov::buckets_flatten(sample);
  return data == nullptr ? std::vector<uint8_t>() : std::vector<uint8_t>(data, data + size);
}

// The payload's FNV-1a hash is 0 (found by search), so its cue carries no
// source identifier even after the rewrite.
constexpr char zero_hash_payload[] = "ak4md*";

} // namespace

TEST(webvtt_cue_boxes, cues_have_the_published_layout_and_read_back)
{
  struct row_t
  {
    char const* iden_;
    char const* settings_;
    char const* payload_;
    uint32_t source_id_;
    uint64_t size_;
  };
  // Each size is 8 for the vttc header plus 8 and the content for each child. The second row: iden
  // 9, sttg 14, payl 13 and vsid 12 make 56 with the header. The last row has the largest 32-bit
  // identifier.
  row_t const rows[] = {
    {"", "", "Hello", 0, 21},
    {"1", "line:0", "Hello", 7, 8 + 9 + 14 + (8 + 5) + 12},
    {"", "align:start", "<v Bob>Hi</v>", 0, 8 + 19 + 8 + 13},
    {"intro", "", "x", 0xFFFFFFFF, 8 + 13 + 9 + 12},
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.payload_);
    vttc_t const c = cue(row.iden_, row.settings_, row.payload_, row.source_id_);
    EXPECT_EQ(trov::vttc_size(c), row.size_);
    std::vector<uint8_t> const bytes = write_cue(c);
    EXPECT_EQ(hex_of_bytes(bytes),
              hex_of_bytes(cue_bytes(row.iden_, row.settings_, row.payload_, row.source_id_)));
    expect_same_cue(read_cue(bytes), c);
  }
}

TEST(webvtt_cue_boxes, empty_cue_and_additional_text_boxes)
{
  // One writer fills both boxes back to back: a bare 8-byte header, then 8 + 6 bytes for the text,
  // 22 in all.
  std::vector<uint8_t> out(trov::vtte_size() + trov::vtta_size("NOTE a"));
  trov::memory_writer writer(out.data(), out.size());
  EXPECT_EQ(trov::vtte_write(writer), 8u);
  EXPECT_EQ(trov::vtta_write("NOTE a", writer), 14u);
  EXPECT_EQ(hex_of_bytes(out),
            hex_of_bytes(concat({make_box("vtte", {}),
                                 make_box("vtta", {'N', 'O', 'T', 'E', ' ', 'a'})})));
}

TEST(webvtt_cue_boxes, a_cue_without_payload_is_refused)
{
  // Both vttc_size and vttc_write have to refuse the cue, since a caller may reach either one
  // first.
  vttc_t const c = cue("1", "line:0", "", 0);
  trov_test::expect_failure_containing([&] { trov::vttc_size(c); }, TROV_500,
                                        "'!vttc.payload_.empty()'");
  // The cue would take 39 bytes even with an empty payl (8 + 9 + 14 + 8), so 64 leaves room and
  // the failure cannot be put down to a short buffer.
  std::vector<uint8_t> out(64);
  trov::memory_writer writer(out.data(), out.size());
  trov_test::expect_failure_containing([&] { trov::vttc_write(c, writer); }, TROV_500,
                                        "'!vttc.payload_.empty()'");
}

TEST(webvtt_cue_boxes, malformed_cues_are_refused_when_read)
{
  auto payl = make_box("payl", {'h', 'i'});
  struct row_t
  {
    char const* name_;
    std::vector<uint8_t> bytes_;
    char const* text_;
  };
  // Each row breaks one rule, and text_ has to occur in the message. Refusals on reading carry
  // TROV_415, where the writer's carry TROV_500.
  row_t const rows[] = {
    {"cue time", make_box("vttc", concat({make_box("ctim", {'0'}), payl})),
     "'!\"Unsupported CueTimeBox (ctim)\"'"},
    {"two payloads", make_box("vttc", concat({payl, payl})),
     "'has_payl == 1 && \"Need exactly one CuePayloadBox\"'"},
    {"no payload", make_box("vttc", make_box("iden", {'1'})),
     "'has_payl == 1 && \"Need exactly one CuePayloadBox\"'"},
    {"short source id", make_box("vttc", concat({payl, make_box("vsid", {0, 0, 7})})),
     "'vsid.get_payload_size() == 4'"},
    {"empty payload", make_box("vttc", make_box("payl", {})),
     "Invalid empty payl box; implies vtte"},
    {"zero-terminated text", make_box("vttc", make_box("payl", {'h', 0})),
     "boxstring should not be null-terminated"},
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.name_);
    trov_test::expect_failure_containing([&] { read_cue(row.bytes_); }, TROV_415,
                                          row.text_);
  }
}

TEST(webvtt_cue_boxes, source_identifier_is_fnv1a_of_payload_then_settings)
{
  // The published FNV-1a test vector: "foobar" hashes to 0xbf9cf968.
  vttc_t c = cue("ignored", "bar", "foo", 0);
  // "foo" and "bar" are hashed as one run, payload first, and iden_ does not enter into it. The
  // result is stored in source_id_ as well as returned, which is why the cue is not const.
  EXPECT_EQ(c.compute_vsid(), 0xbf9cf968u);
  EXPECT_EQ(c.source_id_, 0xbf9cf968u);

  // Starts with identifier 5 to show that a hash of 0 replaces it: the size drops to 22, with no
  // 12-byte vsid.
  vttc_t zero = cue("", "", zero_hash_payload, 5);
  EXPECT_EQ(zero.compute_vsid(), 0u);
  EXPECT_EQ(trov::vttc_size(zero), 8u + 8 + 6);
}

TEST(webvtt_cue_boxes, rewrite_gives_every_cue_a_source_identifier)
{
  // Two pieces of one cut cue, a gap, additional text, a cue that already
  // has an identifier (children in another order), a cue whose hash is 0
  // and an unknown box.
  std::vector<uint8_t> const kept_cue =
    make_box("vttc", concat({make_box("payl", {'k'}), make_box("vsid", box_bytes_t().u32(9)),
                             make_box("iden", {'z'})}));
  std::vector<uint8_t> const unknown = make_box("free", {1, 2, 3});
  // The pieces "a" and "b" differ in iden but share payload and settings, so they must end up with
  // the same identifier.
  std::vector<uint8_t> const input = concat({
    cue_bytes("a", "line:0", "Hello", 0), make_box("vtte", {}),
    make_box("vtta", {'n'}), cue_bytes("b", "line:0", "Hello", 0), kept_cue,
    cue_bytes("", "", zero_hash_payload, 0), unknown});
  trov::unique_buckets_ptr sample = sample_of(input);
  trov::rewrite_vttc_boxes(sample.get());

  // iden is left empty because the hash ignores it; this one identifier serves both pieces.
  vttc_t hashed = cue("", "line:0", "Hello", 0);
  uint32_t const id = hashed.compute_vsid();
  // With 0, cue_bytes would leave out the vsid and the expected bytes would show no rewrite at
  // all.
  ASSERT_NE(id, 0u);
  // Only the two pieces change, each growing by a 12-byte vsid. The kept cue holds on to its
  // identifier 9 and its child order, and the other boxes are copied as they are.
  std::vector<uint8_t> const expected = concat({
    cue_bytes("a", "line:0", "Hello", id), make_box("vtte", {}), make_box("vtta", {'n'}),
    cue_bytes("b", "line:0", "Hello", id), kept_cue, cue_bytes("", "", zero_hash_payload, 0),
    unknown});
  EXPECT_EQ(hex_of_bytes(bytes_of(sample.get())), hex_of_bytes(expected));
}

// With no vttc in the sample there is nothing to identify, and the bytes must stay the same.
TEST(webvtt_cue_boxes, rewrite_keeps_a_sample_without_cues)
{
  std::vector<uint8_t> const input = make_box("vtte", {});
  trov::unique_buckets_ptr sample = sample_of(input);
  trov::rewrite_vttc_boxes(sample.get());
  EXPECT_EQ(bytes_of(sample.get()), input);
}

TEST(webvtt_cue_boxes, a_failed_rewrite_leaves_the_sample_as_it_was)
{
  std::vector<uint8_t> const bad_cues[] = {
    make_box("vttc", concat({make_box("ctim", {'0'}), make_box("payl", {'a'})})),
    make_box("vttc", concat({make_box("payl", {'a'}), make_box("payl", {'b'})})),
  };
  for(std::vector<uint8_t> const& bad : bad_cues)
  {
    // The valid cue comes first and lacks an identifier, so the rewrite has work to do before it
    // meets the bad one. None of that work may show in the sample afterwards.
    std::vector<uint8_t> const input = concat({cue_bytes("", "", "first", 0), bad});
    trov::unique_buckets_ptr sample = sample_of(input);
    trov_test::thrown_by([&] { trov::rewrite_vttc_boxes(sample.get()); });
    EXPECT_EQ(bytes_of(sample.get()), input);
  }
}

TEST(webvtt_cue_boxes, mp4box_parses_a_written_sample)
{
  std::string const reason = mp4box_unavailable_reason();
  if(!reason.empty())
    QUILLON_SKIP_WITHOUT_PEER(reason);
  vttc_t const c = cue("c1", "line:0 align:end", "Hello <b>world</b>", 42);
  std::vector<uint8_t> sample = write_cue(c);
  // The two other box kinds follow the cue, so the parser must find where each box ends from the
  // sizes written.
  std::vector<uint8_t> tail(trov::vtte_size() + trov::vtta_size("more"));
  trov::memory_writer writer(tail.data(), tail.size());
  trov::vtte_write(writer);
  trov::vtta_write("more", writer);
  sample.insert(sample.end(), tail.begin(), tail.end());

  temp_dir_t dir;
  // The file is the bare run of boxes of one sample, with no ftyp or moov around it.
  write_bytes(dir.file("sample.bin"), sample);
  ptree const tree = mp4box_tree(dir.file("sample.bin"));
  std::vector<std::string> types;
  for(auto const& node : tree.get_child("boxes"))
    types.push_back(node.second.get<std::string>("type"));
  EXPECT_EQ(types, (std::vector<std::string>{"vttc", "vtte", "vtta"}));

  // Points into tree, which has to outlive it.
  ptree const* vttc = find_node(tree.get_child("boxes"), "vttc");
  ASSERT_NE(vttc, nullptr);
  // 8 + 10 + 24 + 26 + 12 = 80 bytes: the header, iden, sttg, payl and vsid.
  EXPECT_EQ(vttc->get<uint64_t>("size"), trov::vttc_size(c));
  std::vector<std::string> children;
  for(auto const& node : vttc->get_child("children"))
    children.push_back(node.second.get<std::string>("type"));
  EXPECT_EQ(children, (std::vector<std::string>{"iden", "sttg", "payl", "vsid"}));
  // The search starts at the top-level boxes but payl lies inside vttc, so find_node has to
  // descend into children.
  ptree const* payl = find_node(tree.get_child("boxes"), "payl");
  ASSERT_NE(payl, nullptr);
  EXPECT_EQ(payl->get<std::string>("fields.text"), c.payload_);
}
