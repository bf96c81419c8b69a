/*
 * Rewrites an AVC track sample by sample: each NAL unit is copied, dropped or coded again, and the
 * units found decide the sample entry and the sync flag. prep_avc passes one codec object to
 * prep_video_runs, which works through the video_prep_codec_i methods. begin_run has to come
 * first, as it sets the entry and the length-field size that prep_sample needs. prep_sample leaves
 * its results in entry_ and sync_, so sample_entry and end_sample give a sample's values only
 * after it. The counters and hashes add up over the object's life and feed log_summary and
 * layout_changed.
 */
#include "mp4/load/avc_prep.h"

#include "codec/avc_parameter_sets.h"
#include "codec/avc_util.h"
#include "codec/sei_util.h"
#include "core/mp4_exception.h"
#include "core/mp4_process_context.h"
#include "mp4/load/video_prep_runs.h"
#include "mp4/mp4_sample_entry_codes.h"

#include <memory>
#include <set>
#include <string>
#include <utility>

namespace trov {
namespace avc {

// The loop also runs at exactly 255, so a multiple of 255 still ends in a byte below 0xFF, which
// is how a parser finds the end: 255 gives FF 00, and 300 gives FF 2D.
void write_sei_value(std::vector<uint8_t>& out, uint32_t value)
{
  for(; value >= 255; value -= 255)
    out.push_back(0xff);
  out.push_back(static_cast<uint8_t>(value));
}

namespace {

// State has three lifetimes: run, sample and track, grouped that way in the fields below. The
// options are held by reference and must outlive the object.
class avc_prep_t : public video_prep_codec_i
{
public:
  explicit avc_prep_t(mp4_writer_options_t const& options) : options_(options) {}

  void begin_run(video_sample_entry_t const& entry) override
  {
    input_fourcc_ = entry.get_original_fourcc();
    target_fourcc_ = get_prep_target_fourcc(options_.video_fourcc_, fourcc::avc1,
                                            fourcc::avc3, input_fourcc_);
    nal_unit_length_ = entry.get_nal_unit_length_size();
    // The input entry is const and stays as it was; the new fourcc goes into a clone, which
    // becomes the starting point for parameter sets found in this run.
    std::shared_ptr<video_sample_entry_t> clone(entry.clone());
    clone->fourcc_ = target_fourcc_;
    entry_ = std::move(clone);
  }

  void prep_sample(sample_t& /*sample*/, uint8_t const* first, uint8_t const* last,
                   buckets_t* input, bucket_writer& output) override
  {
    sync_ = false;
    parameter_sets_.clear();
    // An 'avc1' track keeps its parameter sets in the sample entry alone, while 'avc3' permits
    // them in the samples, so there they are copied through.
    bool const sets_leave = target_fourcc_ == fourcc::avc1;
    for(nal_iterator_t it(first, last, nal_unit_length_); !it.at_end();)
    {
      uint32_t const size = it.read_nal_size();
      uint8_t const* nal = it.nal_data();
      // Length field plus payload: a 4-byte length and a payload of 100 make 104. The input
      // buckets must move by exactly this much for every unit, kept or not, to stay in step with
      // the iterator.
      uint64_t const unit_bytes = uint64_t(nal_unit_length_) + size;
      bool keep = true;
      switch(nal_unit_type(nal[0]))
      {
      case NAL_IDR:
        sync_ = true;
        break;
      case NAL_SEI:
        keep = false;
        // The new unit is written at once, so it takes the old one's place among the copied units;
        // the original bytes are skipped below.
        recode_sei(nal, size, output);
        break;
      case NAL_SPS:
      case NAL_PPS:
      {
        bool const sps = nal_unit_type(nal[0]) == NAL_SPS;
        // The hashes are collected even when the sets stay in the sample, since the summary
        // reports distinct sets for both kinds of output.
        parameter_sets_.emplace_back(nal, nal + size);
        (sps ? sps_hashes_ : pps_hashes_).insert(hash_nal_unit(nal, nal + size));
        if(sets_leave)
        {
          keep = false;
          ++(sps ? sps_ : pps_);
        }
        break;
      }
      case NAL_AUD:
        if(input_fourcc_ == fourcc::avc1)
        {
          keep = false;
          ++aud_;
        }
        break;
      case NAL_FILLER:
        keep = false;
        ++filler_;
        break;
      default:
        break;
      }
      if(keep)
        output.write_buckets_prefix(input, unit_bytes);
      else
        buckets_skip(input, unit_bytes);
      it.advance(size);
    }

    // Done after the loop, so that all sets of the sample go into one new entry instead of one
    // clone per unit.
    if(sets_leave && !parameter_sets_.empty())
      apply_parameter_sets();
  }

  // The reference is to the member, so a later begin_run or prep_sample can change what it points
  // to. A caller that keeps the entry has to copy the shared pointer.
  std::shared_ptr<sample_entry_t> const& sample_entry() override { return entry_; }

  // The flag is inverted: set means not a sync sample. An IDR unit or a recovery point makes the
  // sample sync, and a sample with neither loses sync status; a flag that already agrees is
  // neither touched nor counted.
  void end_sample(sample_t& sample) override
  {
    if(is_sync_sample(sample) == sync_)
      return;
    if(sync_)
    {
      sample.flags_ &= ~sample_non_sync_flag;
      ++sync_added_;
    }
    else
    {
      sample.flags_ |= sample_non_sync_flag;
      ++sync_removed_;
    }
  }

  void log_summary(mp4_process_context_t& context) const override
  {
    if(recovery_points_ != 0)
      context.log_warning("Input file has recovery points (open GOP structure), "
                          "output may not be supported by all players");
    if(!log_enabled(&context, log_level_info))
      return;
    if(layout_changed())
      context.log_info("Removed NAL units: AUD=" + std::to_string(aud_) +
                       " SPS=" + std::to_string(sps_) +
                       " PPS=" + std::to_string(pps_) +
                       " FILLER=" + std::to_string(filler_) +
                       " SEI(captions)=" + std::to_string(captions_));
    if(!sps_hashes_.empty() || !pps_hashes_.empty())
      context.log_info("Unique sequence headers: SPS=" +
                       std::to_string(sps_hashes_.size()) +
                       " PPS=" + std::to_string(pps_hashes_.size()));
    if(sync_added_ != 0 || sync_removed_ != 0)
      context.log_info("Fixed incorrect signaling: sync-samples (added=" +
                       std::to_string(sync_added_) +
                       ",removed=" + std::to_string(sync_removed_) + ")");
  }

  // Counts removals only. SEI units coded again without a dropped caption message do not show
  // here.
  bool layout_changed() const override
  {
    return aud_ != 0 || sps_ != 0 || pps_ != 0 || filler_ != 0 || captions_ != 0;
  }

private:
  // Codes the SEI unit again from its messages, without the caption
  // messages when only sync samples are wanted; a unit left without
  // messages disappears.
  void recode_sei(uint8_t const* nal, uint32_t size, bucket_writer& output)
  {
    std::vector<uint8_t> rbsp;
    rbsp.reserve(size);
    rbsp_bitstream_t is = nal_t(nal, size).rbsp_reader();
    parse_sei_rbsp(is, [&](uint32_t payload_type, uint32_t payload_size,
                           rbsp_bitstream_t payload) {
      if(payload_type == 4 && options_.sync_samples_only_)
      {
        ++captions_;
        return;
      }
      if(payload_type == 6)
      {
        // A recovery point message marks a place where decoding can start without an IDR, so the
        // sample counts as sync.
        sync_ = true;
        ++recovery_points_;
      }
      // Type and size are coded afresh, then the payload is copied unescaped; escaping has to wait
      // until the whole unit is assembled.
      write_sei_value(rbsp, payload_type);
      write_sei_value(rbsp, payload_size);
      for(uint32_t i = 0; i != payload_size; ++i)
        rbsp.push_back(static_cast<uint8_t>(payload.read_bits(8)));
    });
    if(rbsp.empty())
      return;

    // The stop bit followed by zero alignment bits. It is added after the emptiness test, which
    // would otherwise never find a unit without messages.
    rbsp.push_back(0x80);
    std::vector<uint8_t> const escaped =
      escape_rbsp(rbsp.data(), rbsp.data() + rbsp.size());
    // The length covers the one-byte NAL header as well as the escaped bytes, hence the + 1.
    // Escaping can lengthen the data, so its size is taken afterwards.
    write_nal_unit_length(output, nal_unit_length_, escaped.size() + 1);
    output.write_u8(NAL_SEI);
    output.write_vector(escaped);
  }

  // The sample's parameter sets go into a fresh clone of the current
  // entry, so that earlier samples keep the entry they were given.
  void apply_parameter_sets()
  {
    std::shared_ptr<video_sample_entry_t> clone(
      static_cast<video_sample_entry_t const&>(*entry_).clone());
    TROV_ASSERT(clone->avcC_);
    avcC_t& avcC = *clone->avcC_;
    // Sample order matters: a PPS is parsed against the SPS list as it stands, so an SPS that
    // comes earlier in the sample is already in place.
    for(std::vector<uint8_t> const& unit : parameter_sets_)
    {
      nal_t const nal(unit.data(), static_cast<uint32_t>(unit.size()));
      rbsp_bitstream_t is = nal.rbsp_reader();
      if(nal.type() == NAL_SPS)
        insert_or_replace_sps(avcC.sps_, read_sps(is));
      else
        insert_or_replace_pps(avcC.pps_, read_pps(is, avcC.sps_));
    }
    entry_ = std::move(clone);
  }

  mp4_writer_options_t const& options_;

  // The current run.
  uint32_t input_fourcc_ = 0;
  uint32_t target_fourcc_ = 0;
  uint32_t nal_unit_length_ = 0;
  std::shared_ptr<sample_entry_t> entry_;

  // The current sample.
  bool sync_ = false;
  std::vector<std::vector<uint8_t>> parameter_sets_;

  // The whole track.
  uint32_t aud_ = 0;
  uint32_t sps_ = 0;
  uint32_t pps_ = 0;
  uint32_t filler_ = 0;
  uint32_t captions_ = 0;
  uint32_t recovery_points_ = 0;
  uint32_t sync_added_ = 0;
  uint32_t sync_removed_ = 0;
  std::set<uint32_t> sps_hashes_;
  std::set<uint32_t> pps_hashes_;
};

} // namespace

sample_table_t prep_avc(mp4_process_context_t& context,
                        sample_table_t sample_table,
                        mp4_writer_options_t const& options)
{
  // A new object per call keeps the totals of one track out of the next.
  avc_prep_t codec(options);
  return prep_video_runs(context, std::move(sample_table), codec);
}

} // namespace avc
} // namespace trov
