#include "codec/hvc_slice.h"

#include "codec/hvc_test_streams.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace trov::hvc;
using trov_test::hevc::make_pps;
using trov_test::hevc::make_sps;
using trov_test::hevc::make_vps;
using trov_test::hevc::pps_recipe_t;
using trov_test::hevc::rbsp_t;
using trov_test::hevc::sps_recipe_t;
using trov_test::hevc::stream_set_t;
using trov_test::hevc::trace_unit_t;
using trov_test::hevc::vps_recipe_t;

seq_parameter_set_t sps_of(std::vector<uint8_t> const& unit)
{
  trov::rbsp_bitstream_t is = nal_t(unit.data(), unit.size()).rbsp_reader();
  return read_seq_parameter_set(is);
}

pic_parameter_set_t pps_of(std::vector<uint8_t> const& unit)
{
  trov::rbsp_bitstream_t is = nal_t(unit.data(), unit.size()).rbsp_reader();
  return read_pic_parameter_set(is);
}

parameter_sets_t context(sps_recipe_t const& sps, pps_recipe_t const& pps)
{
  parameter_sets_t ps;
  store_sps(ps, sps_of(make_sps(sps)));
  store_pps(ps, pps_of(make_pps(pps)));
  return ps;
}

trov::subs_t::subsample_t describe(parameter_sets_t& ps, std::vector<uint8_t> const& unit,
                                   uint32_t nal_unit_length = 4)
{
  return get_slice_header_size(ps, unit.data(), static_cast<uint32_t>(unit.size()),
                               nal_unit_length);
}

/// The emulation-prevention bytes of a NAL unit (counted independently of
/// the reader) that come before its n-th payload byte.
uint32_t emulation_prevention_before(std::vector<uint8_t> const& unit, uint32_t n)
{
  uint32_t zeros = 0, produced = 0, removed = 0;
  for(std::size_t i = 2; i < unit.size() && produced < n; ++i)
  {
    if(zeros == 2 && unit[i] == 3)
    {
      ++removed;
      zeros = 0;
      continue;
    }
    zeros = unit[i] == 0 ? zeros + 1 : 0;
    ++produced;
  }
  return removed;
}

/// A slice unit: the header written so far, byte_alignment() and two bytes
/// of slice data. `header_bits` receives the bits up to the alignment.
std::vector<uint8_t> slice_unit(rbsp_t w, uint8_t type, uint64_t* header_bits = nullptr)
{
  if(header_bits)
    *header_bits = w.bits();
  w.trailing(); // byte_alignment() has the layout of the trailing bits
  w.byte(0xab).byte(0xcd);
  return w.nal(type);
}

/// The offset the header of a unit made by slice_unit() must give.
uint32_t expected_offset(rbsp_t const& w, std::vector<uint8_t> const& unit)
{
  uint32_t const aligned = static_cast<uint32_t>((w.bits() + 8) / 8 * 8);
  return aligned + 16 + 8 * emulation_prevention_before(unit, aligned / 8);
}

// ---------------------------------------------------------------------------
// Real streams against ffmpeg's trace
// ---------------------------------------------------------------------------

TEST(hvc_slice, ffmpeg_streams_agree_with_trace_headers)
{
  stream_set_t const& set = stream_set_t::get();
  if(!set.available())
    QUILLON_SKIP_WITHOUT_PEER("ffmpeg is not installed");

  for(auto const& s : set.streams())
  {
    SCOPED_TRACE(s.name);
    hvcC_t hvcC;
    hvcC_read(hvcC, s.hvcC.data(), s.hvcC.size());
    parameter_sets_t ps = parse_hvcC_parameter_sets(hvcC);
    EXPECT_EQ(ps.sps_.size(), 1u);
    EXPECT_EQ(ps.pps_.size(), 1u);
    EXPECT_EQ(ps.arrays_.size(), hvcC.arrays_.size());
    EXPECT_EQ(ps.length_size_minus_one_, 3);

    uint32_t slices = 0, irap = 0;
    std::map<uint32_t, uint32_t> slice_types;
    for(std::size_t i = 0; i != s.units.size(); ++i)
    {
      std::vector<uint8_t> const& unit = s.units[i];
      trace_unit_t const& t = s.trace[i];
      uint32_t const type = trov_test::hevc::unit_type(unit);
      ASSERT_EQ(type, t.get("nal_unit_type"));

      trov::subs_t::subsample_t const sub = describe(ps, unit);
      EXPECT_EQ(sub.size_, unit.size() + 4);
      EXPECT_EQ(sub.priority_, 0);
      EXPECT_EQ(sub.discardable_, 0);
      if(type >= 32)
      {
        EXPECT_EQ(sub.codec_specific_parameters_, 0u) << i;
        EXPECT_EQ(sub.slice_data_offset_, 0u) << i;
        continue;
      }

      ++slices;
      bool const is_irap_unit = type >= 16 && type <= 23;
      irap += is_irap_unit;
      EXPECT_EQ(sub.codec_specific_parameters_, is_irap_unit ? 0x60000000u : 0x20000000u);

      // ffmpeg's positions count RBSP bits from the header's first bit.
      uint32_t const end = t.end_pos();
      ASSERT_EQ(end % 8, 0u) << t.fields.back().name;
      uint32_t const ep = emulation_prevention_before(unit, (end - 16) / 8);
      EXPECT_EQ(sub.slice_data_offset_, end + 8 * ep) << "unit " << i;

      if(t.has("slice_type"))
      {
        EXPECT_EQ(ps.slice_type_, t.get("slice_type")) << "unit " << i;
        ++slice_types[ps.slice_type_];
      }
      if(t.has("short_term_ref_pic_set_idx"))
      {
        EXPECT_EQ(ps.short_term_ref_pic_set_idx_, t.get("short_term_ref_pic_set_idx"));
      }
      else if(t.get("short_term_ref_pic_set_sps_flag", 1) == 0)
      {
        EXPECT_EQ(ps.short_term_ref_pic_set_idx_, ps.sps_[0].num_short_term_ref_pic_sets_);
      }
      if(t.has("num_ref_idx_l0_active_minus1"))
      {
        EXPECT_EQ(ps.num_ref_idx_l0_active_minus1_, t.get("num_ref_idx_l0_active_minus1"));
      }
      if(t.has("luma_log2_weight_denom"))
      {
        EXPECT_EQ(ps.pred_weight_table_.luma_log2_weight_denom_, t.get("luma_log2_weight_denom"));
      }
      if(t.has("luma_weight_l1_flag[0]"))
      {
        EXPECT_EQ(ps.pred_weight_table_.luma_weight_flag_[1][0], t.get("luma_weight_l1_flag[0]"));
      }
    }
    EXPECT_GT(slices, 0u);
    EXPECT_GT(irap, 0u);
    EXPECT_GT(slice_types.size(), 1u);
  }

  // Four slices per picture, the last three at an address.
  auto const& main10 = set.stream("main10");
  uint32_t idr = 0;
  for(auto const& unit : main10.units)
    idr += trov_test::hevc::unit_type(unit) == NAL_IDR_N_LP;
  EXPECT_EQ(idr, 4u);
}

// ---------------------------------------------------------------------------
// Crafted slices
// ---------------------------------------------------------------------------

TEST(hvc_slice, idr_has_no_poc_cra_has)
{
  parameter_sets_t ps = context(sps_recipe_t(), pps_recipe_t());

  rbsp_t idr;
  idr.flag(1).flag(0).ue(0).ue(2).se(0); // first, no_output, pps, I, qp
  std::vector<uint8_t> const idr_unit = slice_unit(idr, NAL_IDR_N_LP);
  trov::subs_t::subsample_t const idr_sub = describe(ps, idr_unit);
  EXPECT_EQ(idr_sub.slice_data_offset_, 24u);
  EXPECT_EQ(idr_sub.codec_specific_parameters_, 0x60000000u);
  EXPECT_EQ(idr_sub.size_, idr_unit.size() + 4);
  EXPECT_EQ(ps.nal_unit_type_, NAL_IDR_N_LP);
  EXPECT_EQ(ps.slice_type_, SLICE_I);

  rbsp_t cra;
  cra.flag(1).flag(1).ue(0).ue(2);        // first, no_output, pps, I
  cra.u(8, 0x42).flag(0).ue(0).ue(0);      // POC, a set coded here: empty
  cra.se(0);
  std::vector<uint8_t> const cra_unit = slice_unit(cra, NAL_CRA);
  trov::subs_t::subsample_t const cra_sub = describe(ps, cra_unit, 2);
  EXPECT_EQ(cra_sub.slice_data_offset_, 40u);
  EXPECT_EQ(cra_sub.codec_specific_parameters_, 0x60000000u);
  EXPECT_EQ(cra_sub.size_, cra_unit.size() + 2);
  EXPECT_EQ(ps.short_term_ref_pic_set_idx_, 0u); // the slot after no sets
}

TEST(hvc_slice, header_of_43_bits)
{
  pps_recipe_t pps;
  pps.num_extra_slice_header_bits = 7;
  pps.slice_header_extension = true;
  parameter_sets_t ps = context(sps_recipe_t(), pps);

  // 1 + 1 + 1 + 7 + 3 + 1 + 5 + 24 = 43 bits before the alignment.
  rbsp_t w;
  w.flag(1).flag(0).ue(0).u(7, 0x7f).ue(2).se(0).ue(3).byte(0x11).byte(0x22).byte(0x33);
  uint64_t bits = 0;
  std::vector<uint8_t> const unit = slice_unit(w, NAL_IDR_W_RADL, &bits);
  ASSERT_EQ(bits, 43u);
  EXPECT_EQ(describe(ps, unit).slice_data_offset_, 64u);

  // 47 bits with zero bytes in the extension: the last header byte is 01
  // after two zero bytes, so the escaped header holds an emulation-
  // prevention byte, which counts.
  rbsp_t z;
  z.flag(1).flag(0).ue(0).u(7, 0).ue(2).se(3).ue(3).byte(0).byte(0).byte(0);
  std::vector<uint8_t> const zunit = slice_unit(z, NAL_IDR_W_RADL, &bits);
  ASSERT_EQ(bits, 47u);
  ASSERT_EQ(emulation_prevention_before(zunit, 6), 1u);
  EXPECT_EQ(describe(ps, zunit).slice_data_offset_, 72u);
}

TEST(hvc_slice, other_units)
{
  parameter_sets_t ps = context(sps_recipe_t(), pps_recipe_t());
  std::vector<uint8_t> const sei{0x4e, 0x01, 0x05, 0x02, 0xaa, 0xbb, 0x80};
  trov::subs_t::subsample_t const sub = describe(ps, sei);
  EXPECT_EQ(sub.codec_specific_parameters_, 0u);
  EXPECT_EQ(sub.slice_data_offset_, 0u);
  EXPECT_EQ(sub.size_, 11u);
  EXPECT_EQ(ps.nal_unit_type_, 39u);

  // A VPS is not read, even a broken one.
  std::vector<uint8_t> const vps{0x40, 0x01, 0xff};
  EXPECT_EQ(describe(ps, vps).slice_data_offset_, 0u);

  // A unit without its header.
  std::string const text = trov_test::failure_text([&] { describe(ps, {0x02}); }, TROV_415);
  EXPECT_NE(text.find("size >= nal_unit_header_bytes()"), std::string::npos) << text;
}

TEST(hvc_slice, parameter_sets_in_samples_replace_stored_ones)
{
  parameter_sets_t ps = context(sps_recipe_t(), pps_recipe_t());
  rbsp_t w;
  w.flag(1).flag(0).ue(0).ue(2).flag(1).se(0); // pic_output_flag after slice_type
  std::vector<uint8_t> const unit = slice_unit(w, NAL_IDR_N_LP);

  // With the stored PPS there is no output flag: its bit reads as the QP
  // delta and the header ends a byte early.
  parameter_sets_t before = ps;
  EXPECT_EQ(describe(before, unit).slice_data_offset_, 24u);

  // A new PPS 0 in the sample replaces the stored one.
  pps_recipe_t with_output;
  with_output.output_flag_present_flag = true;
  trov::subs_t::subsample_t const sub = describe(ps, make_pps(with_output));
  EXPECT_EQ(sub.slice_data_offset_, 0u);
  EXPECT_EQ(sub.codec_specific_parameters_, 0u);
  ASSERT_EQ(ps.pps_.size(), 1u);
  EXPECT_TRUE(ps.pps_[0].output_flag_present_flag_);
  EXPECT_EQ(describe(ps, unit).slice_data_offset_, 32u);

  // An SPS in the sample replaces the stored one likewise.
  sps_recipe_t wide;
  wide.width = 1920;
  describe(ps, make_sps(wide));
  ASSERT_EQ(ps.sps_.size(), 1u);
  EXPECT_EQ(ps.sps_[0].pic_width_in_luma_samples_, 1920u);
}

TEST(hvc_slice, stores_keep_id_order)
{
  parameter_sets_t ps;
  for(uint32_t id : {3u, 1u, 2u, 1u, 0u})
  {
    sps_recipe_t s;
    s.sps_id = id;
    s.width = 16 * (id + 1) + (ps.sps_.size() == 3 ? 1000 : 0);
    store_sps(ps, sps_of(make_sps(s)));
    pps_recipe_t p;
    p.pps_id = 60 - id;
    store_pps(ps, pps_of(make_pps(p)));
  }
  ASSERT_EQ(ps.sps_.size(), 4u);
  for(uint32_t i = 0; i != 4; ++i)
    EXPECT_EQ(ps.sps_[i].sps_seq_parameter_set_id_, i);
  EXPECT_EQ(ps.sps_[1].pic_width_in_luma_samples_, 1032u); // replaced
  ASSERT_EQ(ps.pps_.size(), 4u);
  EXPECT_EQ(ps.pps_[0].pps_pic_parameter_set_id_, 57);
  EXPECT_EQ(ps.pps_[3].pps_pic_parameter_set_id_, 60);
}

TEST(hvc_slice, context_from_the_record)
{
  pps_recipe_t pps1;
  pps1.pps_id = 1;
  std::vector<std::vector<uint8_t>> const units = {
    {0x40, 0x01, 0xff}, // a VPS that is never read
    make_sps(sps_recipe_t()), make_pps(pps1), make_pps(pps_recipe_t())};
  hvcC_t hvcC;
  copy_sequence_headers(hvcC, units, trov::make_fourcc("hev1"));
  hvcC.length_size_minus_one_ = 1;
  parameter_sets_t const ps = parse_hvcC_parameter_sets(hvcC);
  EXPECT_EQ(ps.length_size_minus_one_, 1);
  EXPECT_EQ(ps.arrays_.size(), 4u);
  ASSERT_EQ(ps.sps_.size(), 1u);
  ASSERT_EQ(ps.pps_.size(), 2u);
  EXPECT_EQ(ps.pps_[0].pps_pic_parameter_set_id_, 0);
  EXPECT_EQ(ps.pps_[1].pps_pic_parameter_set_id_, 1);

  hvcC_t broken = hvcC;
  broken.arrays_[1].nal_units_.resize(4);
  // The first unit's length now runs past the bytes kept.
  trov_test::expect_check([&] { parse_hvcC_parameter_sets(broken); }, TROV_415,
                           "size <= bytes.size() - p && \"Invalid hvcC box\"",
                           "trov::hvc::parse_hvcC_parameter_sets");
}

// The SPS and PPS of the P and B slice tests: 1920x1080 in 64x64 CTBs
// (510, a 9-bit address), three short-term sets, three long-term pictures,
// temporal MVP and SAO; a PPS that switches on every optional part.
sps_recipe_t full_sps()
{
  sps_recipe_t s;
  s.width = 1920;
  s.height = 1080;
  s.sao = true;
  s.temporal_mvp = true;
  s.num_short_term_ref_pic_sets = 3;
  s.st_ref_pic_sets = [](rbsp_t& w) {
    w.ue(1).ue(0).ue(0).flag(1);                  // {-1}
    w.flag(0).ue(2).ue(0).ue(0).flag(1).ue(1).flag(1); // {-1, -3}
    w.flag(0).ue(1).ue(1).ue(0).flag(1).ue(0).flag(0); // {-1, +1 unused}
  };
  s.long_term = true;
  s.num_long_term_ref_pics_sps = 3;                // used: yes, no, yes
  return s;
}

pps_recipe_t full_pps()
{
  pps_recipe_t p;
  p.dependent_slice_segments_enabled_flag = true;
  p.output_flag_present_flag = true;
  p.num_extra_slice_header_bits = 2;
  p.cabac_init_present_flag = true;
  p.num_ref_idx_l0_default_active_minus1 = 1;
  p.chroma_qp_offsets_present = true;
  p.weighted_pred_flag = true;
  p.weighted_bipred_flag = true;
  p.entropy_coding_sync_enabled_flag = true;
  p.loop_filter_across_slices = true;
  p.deblocking_control = true;
  p.deblocking_override_enabled = true;
  p.lists_modification_present_flag = true;
  p.slice_header_extension = true;
  return p;
}

TEST(hvc_slice, p_slice_with_every_part_then_a_dependent_segment)
{
  parameter_sets_t ps = context(full_sps(), full_pps());

  rbsp_t w;
  w.flag(0).ue(0).flag(0).u(9, 100);              // not first, pps, independent, address
  w.u(2, 0).ue(1).flag(1);                         // reserved, P, pic_output_flag
  w.u(8, 17).flag(1).u(2, 1);                      // POC, SPS set 1
  w.ue(1).ue(1);                                   // 1 long-term from the SPS, 1 coded
  w.u(2, 0).flag(1).ue(3);                         // SPS entry 0, MSB cycle 3
  w.u(8, 99).flag(1).flag(0);                      // coded LSBs 99, used
  w.flag(1);                                       // slice_temporal_mvp_enabled_flag
  w.flag(1).flag(1);                               // SAO luma and chroma
  w.flag(1).ue(2);                                 // override: 3 references
  // NumPicTotalCurr 4 (2 short-term, 2 long-term): entries of 2 bits.
  w.flag(1).u(2, 3).u(2, 0).u(2, 1);
  w.flag(1);                                       // cabac_init_flag
  w.ue(1);                                         // collocated_ref_idx
  w.ue(6).se(-1);                                  // weight denominators
  w.flag(1).flag(0).flag(1).flag(0).flag(1).flag(0);
  w.se(2).se(-3);                                  // ref 0 luma
  w.se(1).se(2).se(-1).se(-2);                     // ref 1 chroma
  w.se(-5).se(7);                                  // ref 2 luma
  w.ue(3);                                         // five_minus_max_num_merge_cand
  w.se(-4).se(1).se(-1);                           // QP delta, cb, cr
  w.flag(1).flag(0).se(1).se(-2);                  // deblocking override, offsets
  w.flag(1);                                       // loop filter across slices
  w.ue(2).ue(9).u(10, 700).u(10, 3);               // entry points
  w.ue(2).byte(0x55).byte(0x66);                   // header extension
  std::vector<uint8_t> const unit = slice_unit(w, 1);
  trov::subs_t::subsample_t const sub = describe(ps, unit);
  EXPECT_EQ(sub.slice_data_offset_, expected_offset(w, unit));
  EXPECT_EQ(sub.codec_specific_parameters_, 0x20000000u);

  EXPECT_EQ(ps.slice_type_, SLICE_P);
  EXPECT_EQ(ps.short_term_ref_pic_set_idx_, 1u);
  ASSERT_EQ(ps.num_long_term_, 2u);
  EXPECT_EQ(ps.poc_lsb_lt_[0], 10u);
  EXPECT_TRUE(ps.used_by_curr_pic_lt_[0]);
  EXPECT_EQ(ps.poc_lsb_lt_[1], 99u);
  EXPECT_EQ(ps.num_ref_idx_l0_active_minus1_, 2u);
  pred_weight_table_t const& pwt = ps.pred_weight_table_;
  EXPECT_EQ(pwt.luma_log2_weight_denom_, 6u);
  EXPECT_EQ(pwt.delta_chroma_log2_weight_denom_, -1);
  EXPECT_EQ(pwt.delta_luma_weight_[0][0], 2);
  EXPECT_EQ(pwt.luma_offset_[0][0], -3);
  EXPECT_TRUE(pwt.chroma_weight_flag_[0][1]);
  EXPECT_EQ(pwt.delta_chroma_offset_[0][1][1], -2);
  EXPECT_EQ(pwt.luma_offset_[0][2], 7);

  // A dependent segment: address, entry points, extension; the slice state
  // is the independent segment's.
  rbsp_t d;
  d.flag(0).ue(0).flag(1).u(9, 200);
  d.ue(1).ue(4).u(5, 9);
  d.ue(0);
  std::vector<uint8_t> const dependent = slice_unit(d, 1);
  EXPECT_EQ(describe(ps, dependent).slice_data_offset_, expected_offset(d, dependent));
  EXPECT_EQ(ps.slice_type_, SLICE_P);
  EXPECT_EQ(ps.num_long_term_, 2u);
}

TEST(hvc_slice, b_slice_with_a_set_coded_in_the_header)
{
  parameter_sets_t ps = context(full_sps(), full_pps());

  rbsp_t w;
  w.flag(1).ue(0).u(2, 3).ue(0).flag(0);           // first, pps, reserved, B, no output
  w.u(8, 5).flag(0);                               // POC, a set coded here:
  w.flag(1).ue(1).flag(1).ue(0);                   //   from set 1 (delta_idx 2), deltaRps -1
  w.flag(1).flag(0).flag(1).flag(1);               //   {-2 used, -4 unused, -1 used}
  w.ue(0).ue(0);                                   // no long-term pictures
  w.flag(1);                                       // slice_temporal_mvp_enabled_flag
  w.flag(0).flag(1);                               // SAO luma off, chroma on
  w.flag(1).ue(1).ue(2);                           // override: 2 and 3 references
  // NumPicTotalCurr 2: entries of 1 bit for both lists.
  w.flag(1).u(1, 1).u(1, 0).flag(1).u(1, 0).u(1, 1).u(1, 1);
  w.flag(1).flag(0);                               // mvd_l1_zero, cabac_init
  w.flag(0).ue(2);                                 // collocated from l1, index 2
  w.ue(3).se(2);                                   // weight denominators
  w.flag(0).flag(0).flag(0).flag(1);               // l0 luma / chroma flags
  w.se(1).se(1).se(1).se(1);                       // l0 ref 1 chroma
  w.flag(1).flag(0).flag(0).flag(0).flag(0).flag(1); // l1 luma / chroma flags
  w.se(-1).se(1);                                  // l1 ref 0 luma
  w.se(3).se(3).se(-3).se(-3);                     // l1 ref 2 chroma
  w.ue(0).se(0).se(0).se(0);                       // merge, QP, cb, cr
  w.flag(0);                                       // no deblocking override
  w.flag(0);                                       // loop filter across slices
  w.ue(0);                                         // no entry points
  w.ue(0);                                         // no extension bytes
  std::vector<uint8_t> const unit = slice_unit(w, 0);
  EXPECT_EQ(describe(ps, unit).slice_data_offset_, expected_offset(w, unit));

  EXPECT_EQ(ps.slice_type_, SLICE_B);
  EXPECT_EQ(ps.short_term_ref_pic_set_idx_, 3u);
  st_ref_pic_set_t const& coded = ps.sps_[0].st_ref_pic_sets_[3];
  ASSERT_EQ(coded.num_delta_pocs_, 3u);
  EXPECT_EQ(coded.delta_poc_[0], -2);
  EXPECT_FALSE(coded.used_by_curr_pic_[1]);
  EXPECT_EQ(ps.num_long_term_, 0u);
  EXPECT_EQ(ps.num_ref_idx_l1_active_minus1_, 2u);
  EXPECT_EQ(ps.pred_weight_table_.delta_chroma_log2_weight_denom_, 2);
  EXPECT_EQ(ps.pred_weight_table_.delta_chroma_offset_[1][2][1], -3);
}

TEST(hvc_slice, separate_colour_planes)
{
  sps_recipe_t sps;
  sps.chroma_format_idc = 3;
  sps.separate_colour_plane_flag = true;
  sps.sao = true;
  parameter_sets_t ps = context(sps, pps_recipe_t());

  // ChromaArrayType 0: a colour plane id and no SAO chroma flag.
  rbsp_t w;
  w.flag(1).flag(0).ue(0).ue(2).u(2, 2).flag(1).se(0);
  std::vector<uint8_t> const unit = slice_unit(w, NAL_IDR_N_LP);
  EXPECT_EQ(describe(ps, unit).slice_data_offset_, expected_offset(w, unit));

  rbsp_t bad;
  bad.flag(1).flag(0).ue(0).ue(2).u(2, 3).flag(1).se(0);
  std::string const text = trov_test::failure_text(
    [&] { describe(ps, slice_unit(bad, NAL_IDR_N_LP)); }, TROV_415);
  EXPECT_NE(text.find("'colour_plane_id <= 2'"), std::string::npos) << text;
}

// ---------------------------------------------------------------------------
// Bad slices
// ---------------------------------------------------------------------------

TEST(hvc_slice, missing_parameter_sets_fail_with_400)
{
  parameter_sets_t ps = context(sps_recipe_t(), pps_recipe_t());
  rbsp_t w;
  w.flag(1).flag(0).ue(1).ue(2).se(0);
  trov_test::expect_failure([&] { describe(ps, slice_unit(w, NAL_IDR_N_LP)); }, TROV_400,
                             "Missing PPS");

  pps_recipe_t orphan;
  orphan.pps_id = 1;
  orphan.sps_id = 3;
  describe(ps, make_pps(orphan));
  trov_test::expect_failure([&] { describe(ps, slice_unit(w, NAL_IDR_N_LP)); }, TROV_400,
                             "Missing SPS");
}

struct bad_slice_t
{
  char const* name;
  sps_recipe_t sps;
  pps_recipe_t pps;
  uint8_t type;
  std::function<void(rbsp_t&)> header; // up to the byte alignment
  char const* text;
  bool aligned = true; // false: the header bits stand without alignment
};

TEST(hvc_slice, bad_slices_fail_with_415)
{
  sps_recipe_t const plain;
  pps_recipe_t const pps;
  sps_recipe_t const full = full_sps();
  sps_recipe_t two_sets = full;
  two_sets.num_short_term_ref_pic_sets = 2;
  two_sets.st_ref_pic_sets = [](rbsp_t& w) {
    w.ue(1).ue(0).ue(0).flag(1);
    w.flag(0).ue(1).ue(0).ue(1).flag(1);
  };
  sps_recipe_t no_sets = full;
  no_sets.num_short_term_ref_pic_sets = 0;
  no_sets.st_ref_pic_sets = nullptr;
  sps_recipe_t huge_ctb;
  huge_ctb.log2_diff_max_min_cb = 30;
  pps_recipe_t wpp;
  wpp.entropy_coding_sync_enabled_flag = true;
  pps_recipe_t extension;
  extension.slice_header_extension = true;

  // The start of a P slice of the full SPS up to the short-term set flag.
  auto p_start = [](rbsp_t& w) { w.flag(1).ue(0).ue(1).u(8, 0); };
  auto i_idr = [](rbsp_t& w) { w.flag(1).flag(0).ue(0).ue(2).se(0); };

  std::vector<bad_slice_t> const cases = {
    {"slice_type 3", plain, pps, NAL_IDR_N_LP,
     [](rbsp_t& w) { w.flag(1).flag(0).ue(0).ue(3).se(0); }, "Invalid slice_type"},
    {"short-term set index 3 of 3", full, pps, 1,
     [&](rbsp_t& w) { p_start(w); w.flag(1).u(2, 3); }, "Invalid short_term_ref_pic_set_idx"},
    {"short-term set from an SPS without sets", no_sets, pps, 1,
     [&](rbsp_t& w) { p_start(w); w.flag(1); }, "Invalid short_term_ref_pic_set_idx"},
    {"delta_idx 3 with 2 sets", two_sets, pps, 1,
     [&](rbsp_t& w) { p_start(w); w.flag(0).flag(1).ue(2).flag(0).ue(0).flag(1).flag(1); },
     "'delta_idx <= num_short_term_ref_pic_sets'"},
    {"delta_idx 2^32", two_sets, pps, 1,
     [&](rbsp_t& w) { p_start(w); w.flag(0).flag(1).ue(0xffffffff).flag(0).ue(0); },
     "'delta_idx <= num_short_term_ref_pic_sets'"},
    {"17 negative pictures in a header set", full, pps, 1,
     [&](rbsp_t& w) { p_start(w); w.flag(0).flag(0).ue(17).ue(0); }, "'num_negative_pics <= 16'"},
    {"4 long-term pictures from a table of 3", full, pps, 1,
     [&](rbsp_t& w) { p_start(w); w.flag(1).u(2, 0).ue(4).ue(0); }, "Invalid num_long_term_sps"},
    {"33 long-term pictures", full, pps, 1,
     [&](rbsp_t& w) { p_start(w); w.flag(1).u(2, 0).ue(3).ue(30); }, "Too many long-term pictures"},
    {"2^32 long-term pictures", full, pps, 1,
     [&](rbsp_t& w) { p_start(w); w.flag(1).u(2, 0).ue(1).ue(0xffffffff); },
     "Too many long-term pictures"},
    {"long-term index 3 of 3", full, pps, 1,
     [&](rbsp_t& w) { p_start(w); w.flag(1).u(2, 0).ue(1).ue(0).u(2, 3); }, "Invalid lt_idx_sps"},
    {"16 active references", full, pps, 1,
     [&](rbsp_t& w) {
       p_start(w);
       w.flag(1).u(2, 0).ue(0).ue(0).flag(0).flag(0).flag(0).flag(1).ue(15);
     },
     "Invalid num_ref_idx_active_minus1"},
    {"entry point offsets of 33 bits", plain, wpp, NAL_IDR_N_LP,
     [&](rbsp_t& w) { i_idr(w); w.ue(1).ue(32); }, "Invalid offset_len_minus1"},
    {"more entry points than bits", plain, wpp, NAL_IDR_N_LP,
     [&](rbsp_t& w) { i_idr(w); w.ue(100000).ue(31); }, "Invalid num_entry_point_offsets"},
    {"257 extension bytes", plain, extension, NAL_IDR_N_LP,
     [&](rbsp_t& w) { i_idr(w); w.ue(257); }, "Invalid slice_segment_header_extension_length"},
    {"CTBs of 2^33 samples", huge_ctb, pps, NAL_IDR_N_LP,
     [](rbsp_t& w) { w.flag(0).flag(0).ue(0); }, "'CtbLog2SizeY <= 32'"},
    {"Exp-Golomb code of 33 leading zeros", plain, pps, NAL_IDR_N_LP,
     [](rbsp_t& w) { w.flag(1).flag(0).zeros_then_one(33).u(33, 0); },
     "more than 32 leading zero bits"},
    {"alignment bit 0", plain, pps, NAL_IDR_N_LP,
     [&](rbsp_t& w) { i_idr(w); w.u(9, 0x0ff); }, "'alignment_bit_equal_to_one == 1'", false},
    {"alignment zero bit 1", plain, pps, NAL_IDR_N_LP,
     [](rbsp_t& w) { w.flag(1).flag(0).ue(0).ue(2).se(-1).u(7, 0x7f); },
     "'alignment_bit_equal_to_zero == 0'", false},
    {"cut in the header", plain, pps, NAL_IDR_N_LP, [](rbsp_t& w) { w.flag(1).flag(0).u(6, 0); },
     "Error parsing bitstream", false},
  };

  for(bad_slice_t const& c : cases)
  {
    parameter_sets_t ps = context(c.sps, c.pps);
    rbsp_t w;
    c.header(w);
    std::vector<uint8_t> unit;
    if(c.aligned)
      unit = slice_unit(w, c.type);
    else
      unit = w.align_zero().nal(c.type);
    std::string const text = trov_test::failure_text([&] { describe(ps, unit); }, TROV_415);
    EXPECT_NE(text.find(c.text), std::string::npos) << c.name << ": " << text;
  }
}

} // namespace
