/*
 * Holds the installed decryption function and calls it for tables that need it. Need is judged by
 * the entries that samples refer to, so a protected entry without samples does not trigger it.
 */
#include "mp4/model/input_decrypter.h"

#include "core/registration_point.h"

namespace trov {

namespace {

registration_point_t<sample_decrypter_t> installed_decrypter(
  "load_track_samples: decryption of protected input");

} // namespace

sample_decrypter_t register_sample_decrypter(sample_decrypter_t decrypter)
{
  return installed_decrypter.install(decrypter);
}

bool has_protected_samples(sample_table_t const& table)
{
  for(sample_t const& sample : table.fragment_samples_)
  {
    if(!table.trak_.get_sample_entry(sample.sample_description_index_).sinfs_.empty())
      return true;
  }
  return false;
}

void decrypt_protected_samples(mp4_process_context_t& context,
                               sample_table_t& table)
{
  // Returning before the lookup lets clear tables load with no decrypter installed.
  if(!has_protected_samples(table))
    return;
  installed_decrypter.get()(context, table.fragment_samples_, table.trak_);
}

} // namespace trov
