/*
 * Decides which tracks an input contributes, and builds the input that selects one given record
 * again. The type, id and expression filters must all agree, and an unset filter accepts
 * everything.
 */
#include "manifest/ism_input.h"

#include "manifest/track_expression.h"
#include "manifest/track_type.h"
#include "mp4/mp4_views_movie.h"

#include <utility>
#include <vector>

namespace trov {

ism_input_t::ism_input_t(smil_attributes_t attributes)
  : attributes_(std::move(attributes))
{
}

bool ism_input_t::matches(smil_switch_t const& record) const
{
  // The plain comparisons come first, so a malformed expression goes unnoticed for records already
  // refused by type or id.
  if(!track_type_.empty() && track_type_ != get_track_type(record.trak_))
    return false;
  if(track_id_ != 0 && track_id_ != record.trak_.tkhd_.track_id_)
    return false;
  if(expression_.empty())
    return true;
  auto const expression = client::create_expression(
    expression_.data(), expression_.data() + expression_.size());
  return client::evaluate(*expression, record, std::vector<smil_switch_t>());
}

bool ism_input_t::matches_trak(box_reader::box_t const& trak) const
{
  smil_attributes_t const empty{url_t()};
  // Only the filter's view of the box matters here, so the temporary record gets an empty URL.
  return matches(make_smil_switch(empty, trak_t(trak_i(trak))));
}

ism_input_t make_record_input(smil_switch_t const& record)
{
  ism_input_t input(smil_attributes_t::from_smil_switch(record.src, record));
  input.track_type_ = get_track_type(record.trak_);
  input.track_id_ = record.trak_.tkhd_.track_id_;
  return input;
}

} // namespace trov
