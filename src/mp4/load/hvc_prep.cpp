/*
 * Prepares the HEVC samples of a track for the sample entry code being written, moving parameter
 * sets out of the samples and into the sample entry where the codes call for it. prep_hvc hands
 * the sample table and one codec object to prep_video_runs. Starting a run clones its entry and
 * fixes the codes and length size that the handling of each sample depends on. A sample's NAL
 * units are then copied, shortened or dropped, and parameter sets set aside on the way update the
 * current entry. Removal counts and hashes cover the whole track and feed the closing log lines.
 */
#include "mp4/load/hvc_prep.h"

#include "codec/avc_parameter_sets.h"
#include "codec/hvc_parameter_sets.h"
#include "codec/hvc_util.h"
#include "codec/sei_util.h"
#include "core/mp4_exception.h"
#include "core/mp4_process_context.h"
#include "mp4/load/video_prep_runs.h"
#include "mp4/mp4_sample_entry_codes.h"

#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace trov {
namespace hvc {

namespace {

// Types 17 and 19 keep their older names.
char const* const nal_unit_type_names[64] = {
  "TRAIL_N",       "TRAIL_R",       "TSA_N",          "TSA_R",
  "STSA_N",        "STSA_R",        "RADL_N",         "RADL_R",
  "RASL_N",        "RASL_R",        "RSV_VCL_N10",    "RSV_VCL_R11",
  "RSV_VCL_N12",   "RSV_VCL_R13",   "RSV_VCL_N14",    "RSV_VCL_R15",
  "BLA_W_LP",      "BLA_W_DLP",     "BLA_N_LP",       "IDR_W_DLP",
  "IDR_N_LP",      "CRA_NUT",       "RSV_RAP_VCL22",  "RSV_RAP_VCL23",
  "RSV_VCL24",     "RSV_VCL25",     "RSV_VCL26",      "RSV_VCL27",
  "RSV_VCL28",     "RSV_VCL29",     "RSV_VCL30",      "RSV_VCL31",
  "VPS_NUT",       "SPS_NUT",       "PPS_NUT",        "AUD_NUT",
  "EOS_NUT",       "EOB_NUT",       "FD_NUT",         "PREFIX_SEI_NUT",
  "SUFFIX_SEI_NUT", "RSV_NVCL41",   "RSV_NVCL42",     "RSV_NVCL43",
  "RSV_NVCL44",    "RSV_NVCL45",    "RSV_NVCL46",     "RSV_NVCL47",
  "UNSPEC48",      "UNSPEC49",      "UNSPEC50",       "UNSPEC51",
  "UNSPEC52",      "UNSPEC53",      "UNSPEC54",       "UNSPEC55",
  "UNSPEC56",      "UNSPEC57",      "UNSPEC58",       "UNSPEC59",
  "UNSPEC60",      "UNSPEC61",      "UNSPEC62",       "UNSPEC63"};

bool is_parameter_set(uint8_t type)
{
  // The three types are consecutive (32, 33 and 34), so type - NAL_VPS serves elsewhere as an
  // array index from 0 to 2.
  return type == NAL_VPS || type == NAL_SPS || type == NAL_PPS;
}

class hvc_prep_t : public video_prep_codec_i
{
public:
  hvc_prep_t(mp4_process_context_t& context, mp4_writer_options_t const& options)
    : context_(context), options_(options)
  {
  }

  void begin_run(video_sample_entry_t const& entry) override
  {
    input_fourcc_ = entry.get_original_fourcc();
    target_fourcc_ = get_prep_target_fourcc(options_.video_fourcc_, fourcc::hvc1,
                                            fourcc::hev1, input_fourcc_);
    nal_unit_length_ = entry.get_nal_unit_length_size();
    // Work on a clone, because the code and later the hvcC arrays are changed in place.
    entry_.reset(entry.clone());
    entry_->fourcc_ = target_fourcc_;
    entry_shared_ = false;
  }

  void prep_sample(sample_t& /*sample*/, uint8_t const* first, uint8_t const* last,
                   buckets_t* input, bucket_writer& output) override
  {
    // The text takes a second walk over the whole sample, so it is built only when it will be
    // logged.
    if(log_enabled(&context_, log_level_debug))
      context_.log_debug(nal_units_to_string(first, last, nal_unit_length_));

    parameter_sets_.clear();
    // Leaving the sample and being set aside for the entry are independent: hev1 to hvc1 does
    // both, while hev1 to hev1 copies the sets into the entry and also keeps them in the sample.
    bool const sets_leave =
      target_fourcc_ == fourcc::hvc1 || target_fourcc_ == fourcc::dvh1;
    bool const sets_aside =
      input_fourcc_ == fourcc::hev1 || input_fourcc_ == fourcc::dvhe;
    for(nal_iterator_t it(first, last, nal_unit_length_); !it.at_end();)
    {
      // The iterator reads the original bytes while `input` is consumed alongside it. Each branch
      // below must therefore take exactly nal_unit_length_ + size bytes from `input`, or every
      // later unit is cut at the wrong place.
      uint32_t const size = it.read_nal_size();
      nal_t const nal(it.nal_data(), size);
      uint8_t const type = nal.type();
      uint8_t const* const end = nal.data_ + size;

      if(is_parameter_set(type) && sets_aside)
      {
        hashes_[type - NAL_VPS].insert(hash_nal_unit(nal.data_, end));
        parameter_sets_.emplace_back(
          nal.data_, strip_trailing_zeros(nal.data_ + nal_unit_header_bytes(), end));
      }

      if((is_parameter_set(type) && sets_leave) || type == NAL_FD)
      {
        // Slots 0 to 2 count VPS, SPS and PPS, and slot 3 counts FD.
        ++removed_[type == NAL_FD ? 3 : type - NAL_VPS];
        buckets_skip(input, uint64_t(nal_unit_length_) + size);
      }
      else if(end[-1] != 0)
      {
        output.write_buckets_prefix(input, uint64_t(nal_unit_length_) + size);
      }
      else
      {
        // The header is never cut, however many zero bytes follow it.
        uint32_t const kept = static_cast<uint32_t>(
          strip_trailing_zeros(nal.data_ + nal_unit_header_bytes(), end) -
          nal.data_);
        // The old length no longer fits, so a new one is written. With 4-byte lengths, a unit of
        // 10 bytes ending in 3 zeros has kept = 7: skip 4, write the length 7, move 7 bytes, skip
        // 3.
        buckets_skip(input, nal_unit_length_);
        write_nal_unit_length(output, nal_unit_length_, kept);
        output.write_buckets_prefix(input, kept);
        buckets_skip(input, size - kept);
        ++removed_[4];
      }
      it.advance(size);
    }

    // A sample without sets set aside keeps the entry as the samples before it left it.
    if(!parameter_sets_.empty())
      apply_parameter_sets();
  }

  std::shared_ptr<sample_entry_t> const& sample_entry() override
  {
    // The return type is a reference to a pointer to the base class. Converting entry_ directly
    // would bind it to a temporary, so the converted pointer is held in a member.
    shared_entry_ = entry_;
    return shared_entry_;
  }

  // From here on a sample refers to the entry, so new parameter sets must go into a clone.
  void end_sample(sample_t& /*sample*/) override { entry_shared_ = true; }

  void log_summary(mp4_process_context_t& context) const override
  {
    if(!log_enabled(&context, log_level_info))
      return;
    if(layout_changed())
    {
      // The order must match the slots of removed_.
      static char const* const names[] = {" VPS=", " SPS=", " PPS=", " FD=", " TZ="};
      std::string text = "Removed NAL units:";
      for(std::size_t i = 0; i != 5; ++i)
      {
        if(removed_[i] != 0)
          text += names[i] + std::to_string(removed_[i]);
      }
      context.log_info(text);
    }
    if(!hashes_[0].empty() || !hashes_[1].empty() || !hashes_[2].empty())
      context.log_info("Unique sequence headers: VPS=" +
                       std::to_string(hashes_[0].size()) +
                       " SPS=" + std::to_string(hashes_[1].size()) +
                       " PPS=" + std::to_string(hashes_[2].size()));
  }

  bool layout_changed() const override
  {
    // The counts are not reset between runs, so one changed unit makes this true for the rest of
    // the track.
    for(uint32_t count : removed_)
    {
      if(count != 0)
        return true;
    }
    return false;
  }

private:
  // The sample's parameter sets become the arrays of the current entry.
  // An entry that already has arrays, or that earlier samples were given,
  // is cloned first, so that those samples keep what they were given.
  void apply_parameter_sets()
  {
    TROV_ASSERT(entry_->hvcC_);
    // If the entry starts without arrays, the first sample with sets fills it in place. The next
    // sample with sets gets a clone, even when its sets are the same.
    if(!entry_->hvcC_->arrays_.empty() || entry_shared_)
    {
      entry_.reset(entry_->clone());
      // The new sets replace the old ones rather than add to them. This needs clone() to have
      // copied the hvcC record, not shared it.
      entry_->hvcC_->arrays_.clear();
      entry_shared_ = false;
    }
    copy_sequence_headers(*entry_->hvcC_, parameter_sets_, entry_->fourcc_);
  }

  mp4_process_context_t& context_;
  mp4_writer_options_t const& options_;

  // The current run.
  uint32_t input_fourcc_ = 0;
  uint32_t target_fourcc_ = 0;
  uint32_t nal_unit_length_ = 0;
  std::shared_ptr<video_sample_entry_t> entry_;
  std::shared_ptr<sample_entry_t> shared_entry_;
  bool entry_shared_ = false;

  // The current sample.
  std::vector<std::vector<uint8_t>> parameter_sets_;

  // The whole track: removed VPS, SPS, PPS, FD and units cut of their
  // trailing zero bytes (TZ); distinct VPS, SPS and PPS kept aside.
  uint32_t removed_[5] = {};
  // Indexed by type - NAL_VPS. Only hashes are stored, so two different sets with the same hash
  // count as one.
  std::set<uint32_t> hashes_[3];
};

} // namespace

sample_table_t prep_hvc(mp4_process_context_t& context,
                        sample_table_t sample_table,
                        mp4_writer_options_t const& options)
{
  hvc_prep_t codec(context, options);
  return prep_video_runs(context, std::move(sample_table), codec);
}

std::string nal_units_to_string(uint8_t const* first, uint8_t const* last,
                                uint32_t nal_unit_length)
{
  // Gives for example " (VPS_NUT, TRAIL_R, TSA_N2)", where the trailing 2 is temporal_id_plus1,
  // shown only when it is not 1.
  std::string text = " (";
  char const* separator = "";
  for(nal_iterator_t it(first, last, nal_unit_length); !it.at_end();)
  {
    uint32_t const size = it.read_nal_size();
    nal_t const nal(it.nal_data(), size);
    uint8_t const type = nal.type();
    text += separator;
    separator = ", ";
    text += nal_unit_type_names[type];
    if(nal.temporal_id_plus1() != 1)
      text += std::to_string(nal.temporal_id_plus1());
    if(type == NAL_PREFIX_SEI || type == NAL_SUFFIX_SEI)
    {
      rbsp_bitstream_t is = nal.rbsp_reader();
      if(bits_to_decode(is) != 0)
      {
        text += " (";
        char const* space = "";
        for(sei_message_t const& sei : read_sei_messages(is))
        {
          text += space;
          space = " ";
          text += hvc::to_string(sei);
        }
        text += ")";
      }
    }
    it.advance(size);
  }
  return text + ")";
}

} // namespace hvc
} // namespace trov
