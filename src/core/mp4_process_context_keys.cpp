// The context's generator text and its default content-key lookups.
#include "core/mp4_process_context.h"

#include "core/cpix_content_key.h"
#include "core/mp4_aes.h"
#include "core/mp4_global_context.h"
#include "core/mp4_options.h"
#include "core/mp4_version.h"

namespace {

// Finds the first entry for `kid` that carries a key.
trov::cpix::content_key_t const* find_key(
  trov::cpix::content_keys_t const* keys, trov::uint128_t const& kid)
{
  if(keys == nullptr)
    return nullptr;
  for(trov::cpix::content_key_t const& key : *keys)
  {
    if(key.kid_ == kid && key.cek_)
      return &key;
  }
  return nullptr;
}

// The coder `create` makes for the key of `kid`; none without a key.
template<typename Create>
auto lookup_key(trov::cpix::content_keys_t const* keys, uint32_t mode,
                trov::uint128_t const& kid, Create create) -> decltype(create(mode, kid))
{
  trov::cpix::content_key_t const* key = find_key(keys, kid);
  if(key == nullptr)
    return nullptr;
  return create(mode, *key->cek_);
}

// Keys kept for a lookup of the context's own; an embedder's callback
// finds its keys itself, and none are kept for it.
template<typename Callback>
void replace_keys(Callback callback, Callback own, trov::cpix::content_keys_t*& kept,
                  trov::cpix::content_keys_t const& keys)
{
  if(callback != own)
    return;
  auto* copy = new trov::cpix::content_keys_t(keys);
  delete kept;
  kept = copy;
}

} // namespace

std::string mp4_process_context_t::created_with_text() const
{
  std::string text;
  if(global_context != nullptr)
    text = global_context->product_text();
  if(options_ == nullptr || !options_->suppress_version_tag())
    text += create_version_tag();
  return text;
}

void mp4_process_context_t::set_decrypt_keys(trov::cpix::content_keys_t const& keys)
{
  replace_keys(decrypt_key_callback_, &lookup_decrypt_key, decrypt_keys_, keys);
}

void mp4_process_context_t::set_encrypt_keys(trov::cpix::content_keys_t const& keys)
{
  replace_keys(encrypt_key_callback_, &lookup_encrypt_key, encrypt_keys_, keys);
}

std::unique_ptr<trov_aes_decoder> lookup_decrypt_key(
  trov::cpix::content_keys_t const* keys, uint32_t mode,
  trov::uint128_t const& kid)
{
  return lookup_key(keys, mode, kid, [](uint32_t m, trov::uint128_t const& cek) {
    return trov::create_aes_decoder(m, cek);
  });
}

std::unique_ptr<trov_aes_encoder> lookup_encrypt_key(
  trov::cpix::content_keys_t const* keys, uint32_t mode,
  trov::uint128_t const& kid)
{
  return lookup_key(keys, mode, kid, [](uint32_t m, trov::uint128_t const& cek) {
    return trov::create_aes_encoder(m, cek);
  });
}
