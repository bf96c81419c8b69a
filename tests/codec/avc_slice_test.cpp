/*
 * Checks the parsing of H.264 slice headers, the sub-sample values derived from them and the
 * rewriting of Annex B units into length-prefixed ones. An avcC_t record is the shared state:
 * get_slice_header_size stores the parameter sets it is given there and looks them up when a slice
 * follows, so an SPS and PPS have to go in before their slices. Hand-built units come from bits_t
 * and give exact bit counts and values, bad ones must fail with a given text, and recorded streams
 * are compared element by element with a trace.
 */
#include "codec/avc_slice.h"

#include "codec/avc_syntax.h"
#include "codec/avc_test_streams.h"
#include "io/bucket_writer.h"
#include "io/output_buckets.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace trov::avc;
using namespace trov_test;

// Hands over a pointer into the vector's own storage. A temporary such as sps.nal() therefore
// serves only within the same full expression; where a reader lives on over several statements,
// the tests keep the unit in a named vector.
nal_t view(std::vector<uint8_t> const& nal)
{
  return nal_t(nal.data(), static_cast<uint32_t>(nal.size()));
}

avcC_t empty_record()
{
  avcC_t r;
  // Four length bytes per unit are what the tests count on when they expect size_ to be the NAL
  // size plus 4.
  r.nal_unit_length_ = 4;
  return r;
}

// A record holding the default SPS (Baseline, POC type 2, 320x240) and PPS.
avcC_t baseline_record(sps_syntax_t const& sps = sps_syntax_t(),
                       pps_syntax_t const& pps = pps_syntax_t())
{
  avcC_t r = empty_record();
  // Both calls are made for what they store in r, and the sub-sample values they return are
  // dropped. The PPS refers to an SPS, so the SPS goes in first.
  get_slice_header_size(r, view(sps.nal()));
  get_slice_header_size(r, view(pps.nal()));
  return r;
}

// The header of an I slice for baseline_record: first_mb 0, slice_type 7,
// PPS id, frame_num (4 bits), idr_pic_id for IDR, dec_ref_pic_marking,
// slice_qp_delta, deblocking idc 1.
bits_t i_slice_header(uint64_t pps_id, bool idr)
{
  // Neither slice data nor trailing bits are added, so size() on the result is the exact header
  // length and callers can append to it. With PPS id 0 and idr set that is 1+7+1+4 bits, then 1+2
  // for the IDR fields and 1+3 for the rest: 20 bits. Deblocking idc 1 means that no filter
  // offsets follow.
  bits_t b;
  b.ue(0).ue(7).ue(pps_id).u(4, 0);
  if(idr)
    b.ue(0).flag(false).flag(false);
  else
    b.flag(false); // adaptive_ref_pic_marking_mode_flag
  b.se(0).ue(1);
  return b;
}

// ---------------------------------------------------------------------------
// Sub-sample records
// ---------------------------------------------------------------------------

TEST(AvcSlice, CodecSpecificBitsAndOffsets)
{
  avcC_t record = baseline_record();

  bits_t idr = i_slice_header(0, true);
  // Taken before raw() and trailing() extend the same object; later the size would include slice
  // data.
  std::size_t const header_bits = idr.size();
  idr.raw("1011").trailing(); // some slice data
  std::vector<uint8_t> const idr_nal = idr.nal(0x65);
  trov::subs_t::subsample_t const a = get_slice_header_size(record, view(idr_nal));
  EXPECT_EQ(a.size_, idr_nal.size() + 4);
  // 0x65 has nal_ref_idc 3 and type 5. Bit 31 is expected for a nonzero nal_ref_idc and bit 29 for
  // a slice.
  EXPECT_EQ(a.codec_specific_parameters_, (1u << 31) | (1u << 29));
  // The offset is in bits from the NAL header byte, here 8 + 20 = 28. Unlike size_, it leaves out
  // the 4-byte length prefix.
  EXPECT_EQ(a.slice_data_offset_, 8 + header_bits);
  EXPECT_EQ(a.priority_, 0);
  EXPECT_EQ(a.discardable_, 0);

  // An SEI unit of 5 bytes with nal_ref_idc 0: no flag is set, there is no slice data to point to,
  // and the size is 5 + 4 = 9.
  std::vector<uint8_t> const sei = bytes_of_hex("0605018080");
  trov::subs_t::subsample_t const b = get_slice_header_size(record, view(sei));
  EXPECT_EQ(b.codec_specific_parameters_, 0u);
  EXPECT_EQ(b.slice_data_offset_, 0u);
  EXPECT_EQ(b.size_, 9u);

  bits_t non_ref;
  // With header byte 0x01 nal_ref_idc is 0, so the syntax has no reference marking at all and
  // i_slice_header, which writes some in both branches, does not fit. The header has 17 bits,
  // giving an offset of 25.
  non_ref.ue(0).ue(7).ue(0).u(4, 1).se(0).ue(1);
  std::size_t const non_ref_header = non_ref.size();
  std::vector<uint8_t> const non_ref_nal = non_ref.raw("11").trailing().nal(0x01);
  trov::subs_t::subsample_t const c =
    get_slice_header_size(record, view(non_ref_nal));
  EXPECT_EQ(c.codec_specific_parameters_, 1u << 29);
  EXPECT_EQ(c.slice_data_offset_, 8u + non_ref_header);
}

TEST(AvcSlice, EmulationPreventionInTheHeaderCounts)
{
  // A first_mb_in_slice with 22 leading zero bits makes 00 00 02 right
  // after the header byte: the escaped unit carries a 03 there, and the
  // offset counts it.
  avcC_t record = baseline_record();
  auto header = [](uint64_t first_mb) {
    bits_t b;
    b.ue(first_mb).ue(7).ue(0).u(4, 0).ue(0).flag(false).flag(false);
    b.se(0).ue(1);
    return b;
  };
  // The large value is coded as 22 zeros, a one and 22 more zeros, which makes the header 64 bits
  // long: 00 00 02 00 00 00 88 4a. Both the 02 and the last 00 follow two zero bytes, so two
  // escape bytes go in and the offset is 8 + 64 + 16 = 88. For 5 the header has 24 bits, no
  // escape, and the offset is 32.
  for(uint64_t first_mb : {uint64_t(5), (uint64_t(1) << 22) - 1})
  {
    bits_t b = header(first_mb);
    std::size_t const header_bits = b.size();
    std::vector<uint8_t> const nal = b.raw("1").trailing().nal(0x65);
    std::size_t const escapes =
      trov_test::emulation_prevention_positions(nal).size();
    // Makes sure that the two values really cover both cases; without an escape in the second unit
    // the offset check would prove nothing new.
    EXPECT_EQ(escapes != 0, first_mb != 5);
    EXPECT_EQ(get_slice_header_size(record, view(nal)).slice_data_offset_,
              8 + header_bits + 8 * escapes);
  }
}

TEST(AvcSlice, ParameterSetsOfTheSameSampleServeItsSlices)
{
  avcC_t record = empty_record();
  std::vector<std::vector<uint8_t>> units = {
    sps_syntax_t().nal(), pps_syntax_t().nal(),
    i_slice_header(0, true).raw("1").trailing().nal(0x65)};
  std::vector<trov::subs_t::subsample_t> subs;
  // Order matters: the slice in the last place can be parsed only because the two calls before it
  // stored its SPS and PPS in the record.
  for(auto const& unit : units)
    subs.push_back(get_slice_header_size(record, view(unit)));
  ASSERT_EQ(subs.size(), 3u);
  EXPECT_EQ(subs[0].slice_data_offset_, 0u);
  // A parameter set has a nonzero nal_ref_idc but is no slice, so bit 31 stands alone.
  EXPECT_EQ(subs[0].codec_specific_parameters_, 1u << 31);
  EXPECT_GT(subs[2].slice_data_offset_, 8u);
  EXPECT_EQ(record.sps_.size(), 1u);
  EXPECT_EQ(record.pps_.size(), 1u);

  // A later PPS with the same id replaces the stored one.
  pps_syntax_t cabac;
  cabac.cabac_ = true;
  get_slice_header_size(record, view(cabac.nal()));
  ASSERT_EQ(record.pps_.size(), 1u);
  // The size alone would also fit a record that ignored the second PPS; the changed flag shows
  // that its content was taken.
  EXPECT_TRUE(record.pps_[0].entropy_coding_mode_flag_);
}

TEST(AvcSlice, SliceGroupChangeCycleWidth)
{
  struct row_t
  {
    uint64_t width_minus1_, height_minus1_, rate_minus1_;
    uint32_t bits_;
  };
  // 10 map units at rate 3: Ceil(Log2(10 / 3 + 1)) = 3; 96 at rate 3:
  // Ceil(Log2(33)) = 6; 9 at rate 3 is exact: Log2(4) = 2.
  for(row_t const& r : {row_t{4, 1, 2, 3}, row_t{11, 7, 2, 6},
                        row_t{2, 2, 2, 2}, row_t{0, 0, 0, 1}})
  {
    sps_syntax_t s;
    s.width_mbs_minus1_ = r.width_minus1_;
    s.height_map_units_minus1_ = r.height_minus1_;
    pps_syntax_t p;
    // slice_group_change_cycle is coded only with more than one slice group and a map type from 3
    // to 5, so both settings are needed to get the field into the header.
    p.num_slice_groups_minus1_ = 1;
    p.map_type_ = 5;
    p.change_rate_minus1_ = r.rate_minus1_;
    avcC_t record = baseline_record(s, p);
    bits_t b = i_slice_header(0, true);
    std::size_t const before = b.size();
    // The field ends the header, so a width read wrongly shows up directly in the offset. In the
    // first row that is 8 + 20 + 3 = 31.
    b.u(r.bits_, 1).raw("1").trailing();
    uint32_t const offset =
      get_slice_header_size(record, view(b.nal(0x65))).slice_data_offset_;
    EXPECT_EQ(offset, 8 + before + r.bits_) << r.width_minus1_;
  }
}

TEST(AvcSlice, PocTypeOneAndWeightedBipred)
{
  // B slice with POC type 1, bottom-field POC, weighted bipred, two lists of
  // references with modifications and a CABAC init: every branch of the
  // parse that x264 does not reach.
  sps_syntax_t s;
  s.profile_idc_ = 100;
  // POC type 1 puts delta_pic_order_cnt[0] into the header. The second delta needs
  // bottom_field_pic_order_ in the PPS as well, and a picture that is not a single field. cycle_
  // has to match the number of entries in offsets_.
  s.poc_type_ = 1;
  s.cycle_ = 1;
  s.offsets_ = {2};
  s.frame_mbs_only_ = false;
  pps_syntax_t p;
  p.cabac_ = true;
  p.bottom_field_pic_order_ = true;
  // Value 1 selects explicit weights for B slices, which is what brings the weight tables into the
  // header.
  p.weighted_bipred_idc_ = 1;
  p.redundant_pic_cnt_ = true;
  avcC_t record = baseline_record(s, p);

  bits_t b;
  b.ue(7).ue(6).ue(0).u(4, 3);   // first_mb, B, pps 0, frame_num
  b.flag(false);                  // field_pic_flag
  b.se(-3).se(4);                 // delta_pic_order_cnt[0], [1]
  b.ue(2);                        // redundant_pic_cnt
  b.flag(true);                   // direct_spatial_mv_pred_flag
  b.flag(true).ue(1).ue(2);       // override: l0 2 refs, l1 3 refs
  // Each list is a run of operation and operand pairs closed by 3. List 0 has operation 0 with 4
  // and operation 2 with 9; list 1 has operation 1 with 0.
  b.flag(true).ue(0).ue(4).ue(2).ue(9).ue(3); // list 0 modifications
  b.flag(true).ue(1).ue(0).ue(3);             // list 1 modifications
  b.ue(5).ue(4);                  // luma and chroma log2 denominators
  // Each entry is a luma flag, weight and offset, then a chroma flag that is set only for
  // reference 1. As this is the last entry of the list, its four chroma values can be written
  // right after the loop.
  for(int i = 0; i != 2; ++i)     // list 0
    b.flag(true).se(-2).se(3).flag(i == 1);
  // The chroma pair of list 0 reference 1 (flag set above).
  b.se(1).se(-1).se(2).se(-2);
  // Three rounds because the override above codes 2 for list 1, one less than the number of
  // references. The count here and the one in the header have to agree.
  for(int i = 0; i != 3; ++i)     // list 1: no weights
    b.flag(false).flag(false);
  // Marking operation 1 with operand 5, operation 6 with operand 1, then 0 to end the list.
  b.flag(true).ue(1).ue(5).ue(6).ue(1).ue(0); // nal_ref_idc != 0: mmco
  b.ue(2);                        // cabac_init_idc
  b.se(-4);                       // slice_qp_delta
  b.ue(1);                        // disable_deblocking_filter_idc
  std::size_t const end = b.size();
  b.raw("1").trailing();

  slice_header_t header;
  std::vector<uint8_t> const nal = b.nal(0x41);
  trov::rbsp_bitstream_t is = view(nal).rbsp_reader();
  // The last two arguments are nal_ref_idc and nal_unit_type and must match the header byte: 0x41
  // gives 2 and 1.
  read_slice_header(header, is, record.sps_, record.pps_, 2, 1);
  // b.size() does not include the NAL header byte, so the reader's position has to count from just
  // behind it, unlike slice_data_offset_.
  EXPECT_EQ(is.tell(), end);
  EXPECT_EQ(header.first_mb_in_slice_, 7u);
  EXPECT_EQ(header.frame_num_, 3u);
  EXPECT_EQ(header.delta_pic_order_cnt_[0], -3);
  EXPECT_EQ(header.delta_pic_order_cnt_[1], 4);
  EXPECT_EQ(header.redundant_pic_cnt_, 2u);
  EXPECT_TRUE(header.direct_spatial_mv_pred_flag_);
  EXPECT_EQ(header.num_ref_idx_l0_active_minus1_, 1u);
  EXPECT_EQ(header.num_ref_idx_l1_active_minus1_, 2u);
  EXPECT_EQ(header.luma_log2_weight_denom_, 5u);
  EXPECT_EQ(header.chroma_log2_weight_denom_, 4u);
  EXPECT_EQ(header.luma_weight_l0_[1], -2);
  EXPECT_EQ(header.luma_offset_l0_[1], 3);
  EXPECT_TRUE(header.chroma_weight_l0_flag_[1]);
  EXPECT_EQ(header.chroma_weight_l0_[1][0], 1);
  EXPECT_EQ(header.chroma_offset_l0_[1][0], -1);
  EXPECT_EQ(header.chroma_weight_l0_[1][1], 2);
  EXPECT_EQ(header.chroma_offset_l0_[1][1], -2);
  EXPECT_EQ(header.cabac_init_idc_, 2u);
  EXPECT_EQ(header.slice_qp_delta_, -4);
}

TEST(AvcSlice, SpAndSiSlices)
{
  pps_syntax_t p;
  avcC_t record = baseline_record(sps_syntax_t(), p);
  // SP (3): override flag, list modification flag, no marking (ref 0),
  // slice_qp_delta, sp_for_switch_flag, slice_qs_delta, deblocking.
  bits_t sp;
  // Deblocking idc 0 keeps the filter on, so the two offsets 1 and -1 follow it. With idc 1, as in
  // the SI slice below, the header would end there.
  sp.ue(0).ue(3).ue(0).u(4, 1).flag(false).flag(false).se(1).flag(true)
    .se(-2).ue(0).se(1).se(-1);
  std::size_t const sp_end = sp.size();
  sp.raw("1").trailing();
  std::vector<uint8_t> const sp_nal = sp.nal(0x01);
  slice_header_t h;
  trov::rbsp_bitstream_t is = view(sp_nal).rbsp_reader();
  read_slice_header(h, is, record.sps_, record.pps_, 0, 1);
  EXPECT_EQ(is.tell(), sp_end);
  EXPECT_TRUE(h.sp_for_switch_flag_);
  EXPECT_EQ(h.slice_qs_delta_, -2);
  EXPECT_EQ(h.slice_alpha_c0_offset_div2_, 1);
  EXPECT_EQ(h.slice_beta_offset_div2_, -1);

  // SI (9): no reference lists, slice_qs_delta without the switch flag.
  bits_t si;
  // The first se() is slice_qp_delta and the second slice_qs_delta; a parser expecting the switch
  // flag between them would read the wrong bits.
  si.ue(0).ue(9).ue(0).u(4, 1).se(0).se(5).ue(1);
  std::size_t const si_end = si.size();
  si.raw("1").trailing();
  std::vector<uint8_t> const si_nal = si.nal(0x01);
  slice_header_t h2;
  trov::rbsp_bitstream_t is2 = view(si_nal).rbsp_reader();
  read_slice_header(h2, is2, record.sps_, record.pps_, 0, 1);
  EXPECT_EQ(is2.tell(), si_end);
  EXPECT_EQ(h2.slice_qs_delta_, 5);
}

// ---------------------------------------------------------------------------
// Bad slice headers
// ---------------------------------------------------------------------------

TEST(AvcSliceBadInput, EveryCountAndCodeIsChecked)
{
  // Explicit weighting makes a P slice read one weight entry per reference, so the count from the
  // override matters beyond the list itself.
  pps_syntax_t weighted;
  weighted.weighted_pred_ = true;
  // One bad unit per row: the PPS to store first, a function that builds the unit, and the result
  // code and message text the failure must carry.
  struct row_t
  {
    char const* name_;
    pps_syntax_t pps_;
    std::function<std::vector<uint8_t>()> nal_;
    trov_result code_;
    char const* text_;
  };
  // Each record holds only the PPS of its row, with the default id 0, so the first row's slice
  // with id 2 finds nothing.
  std::vector<row_t> const rows = {
    {"missing pps 2", pps_syntax_t(),
     [] { return i_slice_header(2, true).raw("1").trailing().nal(0x65); },
     TROV_415, "Missing PPS id=2"},
    {"l0 override 32", weighted,
     [] {
       bits_t b;
       // A coded 32 means 33 references, one more than the 32 H.264 allows.
       b.ue(0).ue(5).ue(0).u(4, 1).flag(true).ue(32);
       for(int i = 0; i != 40; ++i)
         b.flag(false);
       return b.trailing().nal(0x41);
     },
     TROV_415, "Invalid num_ref_idx_l0_active_minus1 in slice header"},
    {"l1 override huge", pps_syntax_t(),
     [] {
       bits_t b;
       // The count for list 0 is valid, so parsing gets as far as list 1. The code for 0xfffffff0
       // has 31 leading zeros and is itself well formed; only the value is out of range.
       b.ue(0).ue(6).ue(0).u(4, 1).flag(true).flag(true).ue(1).ue(0xfffffff0);
       return b.trailing().nal(0x41);
     },
     TROV_415, "Invalid num_ref_idx_l1_active_minus1 in slice header"},
    {"slice_type 10", pps_syntax_t(),
     [] {
       bits_t b;
       // Valid slice types run from 0 to 9, so this is the first value beyond them.
       b.ue(0).ue(10).ue(0).u(4, 1).se(0).ue(1);
       return b.trailing().nal(0x41);
     },
     TROV_415, "Invalid slice_type"},
    {"33 leading zeros", pps_syntax_t(),
     [] {
       bits_t b;
       // As many bits follow the one as there are zeros before it, so the code is complete and has
       // to be refused for its length, not for missing data.
       b.raw(std::string(33, '0') + "1" + std::string(33, '0'));
       return b.trailing().nal(0x65);
     },
     TROV_415, "Invalid Exp-Golomb code: more than 32 leading zero bits"},
    {"truncated", pps_syntax_t(),
     [] {
       bits_t b;
       // Writes only 2 of the 4 frame_num bits and no trailing bits, so the reader runs out before
       // the header is complete.
       b.ue(0).ue(7).ue(0).u(2, 1);
       return b.nal(0x65);
     },
     TROV_415, "Error parsing bitstream"},
    {"endless modifications", pps_syntax_t(),
     [] {
       bits_t b;
       b.ue(0).ue(5).ue(0).u(4, 1).flag(false).flag(true);
       // The closing operation 3 never comes. The loop that reads modifications must therefore end
       // with an error once the data is used up.
       for(int i = 0; i != 100; ++i)
         b.ue(0).ue(1);
       return b.nal(0x41);
     },
     TROV_415, "Error parsing bitstream"},
  };
  for(row_t const& r : rows)
  {
    SCOPED_TRACE(r.name_);
    // A new record for each row keeps the parameter sets of one case out of the next.
    avcC_t record = baseline_record(sps_syntax_t(), r.pps_);
    std::vector<uint8_t> const nal = r.nal_();
    std::string const text = trov_test::failure_text(
      [&] { get_slice_header_size(record, view(nal)); }, r.code_);
    EXPECT_NE(text.find(r.text_), std::string::npos) << text;
  }

  // A slice group change cycle wider than 32 bits.
  sps_syntax_t huge;
  // Each side becomes 0xffffffff units. Their product, 2^64 - 2^33 + 1, still fits an unsigned
  // 64-bit integer.
  huge.width_mbs_minus1_ = 0xfffffffe;
  huge.height_map_units_minus1_ = 0xfffffffe;
  pps_syntax_t groups;
  groups.num_slice_groups_minus1_ = 1;
  groups.map_type_ = 3;
  avcC_t record = baseline_record(huge, groups);
  std::vector<uint8_t> const nal =
    i_slice_header(0, true).u(32, 0).trailing().nal(0x65);
  std::string const text = trov_test::failure_text(
    [&] { get_slice_header_size(record, view(nal)); }, TROV_415);
  EXPECT_NE(text.find("Invalid picture size for slice_group_change_cycle"),
            std::string::npos)
    << text;
}

// ---------------------------------------------------------------------------
// Real streams: every slice header agrees with ffmpeg's trace, and so does
// the position of its slice data
// ---------------------------------------------------------------------------

std::set<std::string> const dropped_elements = {
  "forbidden_zero_bit",
  "nal_ref_idc",
  "nal_unit_type",
  "ref_pic_list_modification_flag_l0",
  "ref_pic_list_modification_flag_l1",
  "modification_of_pic_nums_idc",
  "abs_diff_pic_num_minus1",
  "long_term_pic_num",
  "adaptive_ref_pic_marking_mode_flag",
  "memory_management_control_operation",
  "difference_of_pic_nums_minus1",
  "long_term_frame_idx",
  "max_long_term_frame_idx_plus1",
  "cabac_alignment_one_bit"};

// Compares the weight table of one reference list with the trace. The expected element names are
// put together from list and index, for example luma_weight_l0_flag[1] or chroma_offset_l1[2][0].
void check_weights(trace_checker_t& c, trace_unit_t const& t,
                   slice_header_t const& h, int list)
{
  std::string const l = std::to_string(list);
  // The trace has the count only where the slice overrides it. Without an override this relies on
  // read_slice_header having filled in the default from the PPS.
  uint32_t const count = (list ? h.num_ref_idx_l1_active_minus1_
                               : h.num_ref_idx_l0_active_minus1_) + 1;
  for(uint32_t i = 0; i != count; ++i)
  {
    std::string const n = "[" + std::to_string(i) + "]";
    bool const luma = list ? h.luma_weight_l1_flag_[i] : h.luma_weight_l0_flag_[i];
    c.expect("luma_weight_l" + l + "_flag" + n, luma);
    // Weight and offset are coded only behind a set flag, so the trace has no such elements to
    // compare otherwise.
    if(luma)
    {
      c.expect("luma_weight_l" + l + n,
               list ? h.luma_weight_l1_[i] : h.luma_weight_l0_[i]);
      c.expect("luma_offset_l" + l + n,
               list ? h.luma_offset_l1_[i] : h.luma_offset_l0_[i]);
    }
    std::string const chroma_flag = "chroma_weight_l" + l + "_flag" + n;
    // Pictures without chroma have no chroma flags in the table; the trace decides whether there
    // is anything to compare.
    if(!t.has(chroma_flag))
      continue;
    bool const chroma =
      list ? h.chroma_weight_l1_flag_[i] : h.chroma_weight_l0_flag_[i];
    c.expect(chroma_flag, chroma);
    if(chroma)
      for(int j = 0; j != 2; ++j)
      {
        std::string const m = n + "[" + std::to_string(j) + "]";
        c.expect("chroma_weight_l" + l + m,
                 list ? h.chroma_weight_l1_[i][j] : h.chroma_weight_l0_[i][j]);
        c.expect("chroma_offset_l" + l + m,
                 list ? h.chroma_offset_l1_[i][j] : h.chroma_offset_l0_[i][j]);
      }
  }
}

// Follows the slice header syntax from top to bottom and compares an element only where the SPS,
// the PPS or an earlier field says it is coded. A change to the parser's conditions has to be
// matched here.
void check_slice(trace_unit_t const& t, slice_header_t const& h,
                 sps_t const& sps, pps_t const& pps, uint32_t nal_unit_type)
{
  // The dropped elements are present in the trace but not compared below, so the checker is told
  // about them up front.
  trace_checker_t c(t, dropped_elements);
  c.expect("first_mb_in_slice", h.first_mb_in_slice_);
  c.expect("slice_type", h.slice_type_);
  c.expect("pic_parameter_set_id", h.pic_parameter_set_id_);
  c.expect("frame_num", h.frame_num_);
  if(!sps.frame_mbs_only_flag_)
  {
    c.expect("field_pic_flag", h.field_pic_flag_);
    if(h.field_pic_flag_)
      c.expect("bottom_field_flag", h.bottom_field_flag_);
  }
  if(nal_unit_type == NAL_IDR)
    c.expect("idr_pic_id", h.idr_pic_id_);
  if(sps.pic_order_cnt_type_ == 0)
  {
    c.expect("pic_order_cnt_lsb", h.pic_order_cnt_lsb_);
    // A field picture has only one field, so the delta for the bottom one is coded for frames
    // alone.
    if(pps.bottom_field_pic_order_in_frame_present_flag_ && !h.field_pic_flag_)
      c.expect("delta_pic_order_cnt_bottom", h.delta_pic_order_cnt_bottom_);
  }
  bool const b = is_b_slice(h.slice_type_);
  // SP slices use list 0 and the weighted_pred flag just as P slices do, so the two are treated as
  // one case.
  bool const p = is_p_slice(h.slice_type_) || is_sp_slice(h.slice_type_);
  if(b)
    c.expect("direct_spatial_mv_pred_flag", h.direct_spatial_mv_pred_flag_);
  if(p || b)
  {
    c.expect("num_ref_idx_active_override_flag",
             h.num_ref_idx_active_override_flag_);
    if(h.num_ref_idx_active_override_flag_)
    {
      c.expect("num_ref_idx_l0_active_minus1", h.num_ref_idx_l0_active_minus1_);
      if(b)
        c.expect("num_ref_idx_l1_active_minus1",
                 h.num_ref_idx_l1_active_minus1_);
    }
  }
  // For B slices only the value 1 means a coded table; 2 derives the weights without sending them.
  if((pps.weighted_pred_flag_ && p) || (pps.weighted_bipred_idc_ == 1 && b))
  {
    c.expect("luma_log2_weight_denom", h.luma_log2_weight_denom_);
    if(chroma_array_type(sps) != 0)
      c.expect("chroma_log2_weight_denom", h.chroma_log2_weight_denom_);
    check_weights(c, t, h, 0);
    if(b)
      check_weights(c, t, h, 1);
  }
  // These two flags occur only in IDR pictures; their presence in the trace is the condition here.
  if(t.has("no_output_of_prior_pics_flag"))
  {
    c.expect("no_output_of_prior_pics_flag", h.no_output_of_prior_pics_flag_);
    c.expect("long_term_reference_flag", h.long_term_reference_flag_);
  }
  if(pps.entropy_coding_mode_flag_ && (p || b))
    c.expect("cabac_init_idc", h.cabac_init_idc_);
  c.expect("slice_qp_delta", h.slice_qp_delta_);
  if(pps.deblocking_filter_control_present_flag_)
  {
    c.expect("disable_deblocking_filter_idc", h.disable_deblocking_filter_idc_);
    if(h.disable_deblocking_filter_idc_ != 1)
    {
      c.expect("slice_alpha_c0_offset_div2", h.slice_alpha_c0_offset_div2_);
      c.expect("slice_beta_offset_div2", h.slice_beta_offset_div2_);
    }
  }
  // Turns the comparison round: elements the trace has but the conditions above passed over should
  // show up here.
  c.expect_all_checked();
}

// The end of the slice header in the trace: just after its last element
// (the CABAC alignment bits belong to the slice data), in unescaped bits.
uint32_t trace_header_end(trace_unit_t const& t)
{
  // The elements are taken in trace order, so the last assignment wins. Positions count from the
  // NAL header byte, and a unit without elements gives 0.
  uint32_t end = 0;
  for(auto const& e : t.elements_)
    if(e.name_ != "cabac_alignment_one_bit")
      end = e.pos_ + static_cast<uint32_t>(e.bits_.size());
  return end;
}

class AvcSliceRealStreams : public ::testing::TestWithParam<std::string>
{
};

TEST_P(AvcSliceRealStreams, HeadersAndSliceDataAgreeWithTrace)
{
  auto const& s = avc_streams_t::instance().get(GetParam());
  // Units and traces are paired by index, so the loop below must not start if their numbers
  // differ.
  ASSERT_EQ(s.vcl_and_ps_.size(), s.traces_.size());
  // One record serves the whole stream: parameter sets are stored as they come by and are used by
  // the slices after them.
  avcC_t record = empty_record();
  std::size_t slices = 0;
  std::size_t escaped_headers = 0;
  for(std::size_t i = 0; i != s.vcl_and_ps_.size(); ++i)
  {
    std::vector<uint8_t> const& nal = s.vcl_and_ps_[i];
    trace_unit_t const& t = s.traces_[i];
    uint8_t const type = nal[0] & 0x1f;
    ASSERT_EQ(t.value("nal_unit_type"), type);

    trov::subs_t::subsample_t const sub = get_slice_header_size(record, view(nal));
    EXPECT_EQ(sub.size_, nal.size() + 4);
    EXPECT_EQ(sub.codec_specific_parameters_ >> 31, t.value("nal_ref_idc") != 0);
    if(type != NAL_SLICE && type != NAL_IDR)
    {
      EXPECT_EQ(sub.slice_data_offset_, 0u);
      continue;
    }
    ++slices;
    EXPECT_EQ((sub.codec_specific_parameters_ >> 29) & 1, 1u);

    slice_header_t h;
    trov::rbsp_bitstream_t is = view(nal).rbsp_reader();
    // The first call gave the position of the slice data, this second parse gives the field
    // values. It needs the same record, with the parameter sets already stored.
    read_slice_header(h, is, record.sps_, record.pps_,
                      static_cast<uint32_t>(t.value("nal_ref_idc")), type);
    pps_t const& pps = find_pps(record.pps_, h.pic_parameter_set_id_);
    check_slice(t, h, find_sps(record.sps_, pps.seq_parameter_set_id_), pps,
                type);

    // The trace counts unescaped bits; the offset counts the escape bytes
    // that lie before it.
    uint32_t const end = trace_header_end(t);
    uint32_t escapes = 0;
    // Escape positions are byte indexes in the escaped unit, hence the factor 8 for a comparison
    // in bits. With a trace end of 72 and escapes at bytes 3 and 7, an offset of 88 counts both:
    // 72 + 16 = 88.
    for(std::size_t pos : trov_test::emulation_prevention_positions(nal))
      if(pos * 8 < sub.slice_data_offset_)
        ++escapes;
    escaped_headers += escapes != 0;
    EXPECT_EQ(sub.slice_data_offset_, end + 8 * escapes) << "slice " << slices;
  }
  // Guards against a stream that passes because it held hardly any slices to check.
  EXPECT_GE(slices, 8u);
  if(GetParam() == "slices")
  {
    EXPECT_GE(slices, 32u);
  }
}

INSTANTIATE_TEST_SUITE_P(Ffmpeg, AvcSliceRealStreams,
                         ::testing::ValuesIn(avc_streams_t::names()));

// ---------------------------------------------------------------------------
// Annex B to length-prefixed units
// ---------------------------------------------------------------------------

std::vector<uint8_t> chain_bytes(buckets_t* buckets)
{
  // An empty chain gives an empty vector, and the flatten call is skipped.
  std::vector<uint8_t> out(::buckets_size(buckets));
  if(!out.empty())
    trov::buckets_flatten_to_buffer(buckets, out.data());
  return out;
}

std::vector<std::vector<uint8_t>> length_prefixed_units(
  std::vector<uint8_t> const& bytes)
{
  std::vector<std::vector<uint8_t>> units;
  trov::nal_iterator_t it(bytes.data(), bytes.data() + bytes.size(), 4);
  while(!it.at_end())
  {
    // Reading the size has to come first: nal_data() is then the start of the payload, and
    // advance() moves past it to the next length field. The bytes are copied, so the units stay
    // valid after the input, often a temporary, is gone.
    uint32_t const size = it.read_nal_size();
    units.emplace_back(it.nal_data(), it.nal_data() + size);
    it.advance(size);
  }
  return units;
}

TEST(AvcAnnexB, AccessUnitBecomesOneSliceWithNewPpsId)
{
  avcC_t record = baseline_record();
  std::vector<uint8_t> const slice =
    i_slice_header(0, true).raw("110100").trailing().nal(0x65);
  // An access unit delimiter, type 9, behind a 4-byte start code. The parameter sets get 4-byte
  // start codes too, while the slice gets the 3-byte form, so both are covered.
  std::vector<uint8_t> au = bytes_of_hex("0000000109f0");
  std::vector<uint8_t> const sps = sps_syntax_t().nal();
  std::vector<uint8_t> const pps = pps_syntax_t().nal();
  for(auto const* unit : {&sps, &pps})
  {
    au.insert(au.end(), {0, 0, 0, 1});
    au.insert(au.end(), unit->begin(), unit->end());
  }
  au.insert(au.end(), {0, 0, 1});
  au.insert(au.end(), slice.begin(), slice.end());

  trov::unique_buckets_ptr chain(trov::buckets_create());
  {
    // The block ends the writer's lifetime before the chain is read, so whatever its destructor
    // does has happened by then.
    trov::bucket_writer writer(chain.get(), 0);
    annexb_to_length_prefixed(au.data(), au.data() + au.size(), 5, writer);
  }
  std::vector<uint8_t> const out = chain_bytes(chain.get());
  std::vector<std::vector<uint8_t>> const units = length_prefixed_units(out);
  // Delimiter, SPS and PPS are left out of the output; only the slice remains.
  ASSERT_EQ(units.size(), 1u);
  EXPECT_EQ(units[0][0], 0x65);

  // The same header with PPS id 5: the stored PPS renumbered.
  std::vector<uint8_t> const expected =
    i_slice_header(5, true).raw("110100").trailing().nal(0x65);
  // Id 0 takes 1 bit and id 5 takes 5 (00110), so all that follows moves by 4 bits and the unit
  // has to be repacked to its end. The header grows from 20 to 24 bits while the zero padding
  // shrinks from 5 bits to 1, so the length stays the same.
  EXPECT_EQ(hex_of_bytes(units[0]), hex_of_bytes(expected));
}

TEST(AvcAnnexB, RealAccessUnitsKeepEverySliceBit)
{
  // With the PPS id they already carry, the slices come out unchanged.
  auto const& s = avc_streams_t::instance().get("slices");
  trov::unique_buckets_ptr chain(trov::buckets_create());
  {
    trov::bucket_writer writer(chain.get(), 0);
    annexb_to_length_prefixed(s.annexb_.data(),
                              s.annexb_.data() + s.annexb_.size(), 0, writer);
  }
  std::vector<std::vector<uint8_t>> const units =
    length_prefixed_units(chain_bytes(chain.get()));
  std::vector<std::vector<uint8_t>> expected;
  for(auto const& nal : s.nals_)
  {
    uint8_t const type = nal[0] & 0x1f;
    // Other units, such as SEI, are expected to pass through in their place.
    if(type != NAL_SPS && type != NAL_PPS && type != NAL_AUD)
      expected.push_back(nal);
  }
  ASSERT_EQ(units.size(), expected.size());
  for(std::size_t i = 0; i != units.size(); ++i)
    EXPECT_EQ(hex_of_bytes(units[i]), hex_of_bytes(expected[i])) << i;

  // With another id, ffmpeg's own parser sees the new id on every slice.
  trov::unique_buckets_ptr renumbered(trov::buckets_create());
  {
    // Id 200 takes 15 bits where id 0 takes 1. The shift of 14 bits is no whole number of bytes,
    // so every later byte of a slice is put together anew.
    trov::bucket_writer writer(renumbered.get(), 0);
    annexb_to_length_prefixed(s.annexb_.data(),
                              s.annexb_.data() + s.annexb_.size(), 200, writer);
  }
  avcC_t record = empty_record();
  for(auto const& nal : s.nals_)
    get_slice_header_size(record, view(nal));
  // The rewritten slices name PPS 200, which none of the stored sets has, and the output carries
  // no parameter sets. A copy under that id lets read_slice_header find the settings it needs.
  pps_t renamed = record.pps_[0];
  renamed.pic_parameter_set_id_ = 200;
  record.pps_.push_back(renamed);
  std::size_t slices = 0;
  for(auto const& unit : length_prefixed_units(chain_bytes(renumbered.get())))
  {
    if((unit[0] & 0x1f) != NAL_SLICE && (unit[0] & 0x1f) != NAL_IDR)
      continue;
    slice_header_t h;
    trov::rbsp_bitstream_t is = view(unit).rbsp_reader();
    // The header byte supplies both arguments: the top bits nal_ref_idc, as the bit above it is
    // zero, and the low five bits the type.
    read_slice_header(h, is, record.sps_, record.pps_, unit[0] >> 5,
                      unit[0] & 0x1f);
    EXPECT_EQ(h.pic_parameter_set_id_, 200u);
    ++slices;
  }
  // Without this the loop could pass with no slice seen at all.
  EXPECT_GE(slices, 32u);
}

} // namespace
