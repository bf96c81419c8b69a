#ifndef QUILLON_TESTS_TRANSCODE_MFX_FAKE_RUNTIME_H
#define QUILLON_TESTS_TRANSCODE_MFX_FAKE_RUNTIME_H

// A scripted media runtime for tests: a call table whose entries record
// every call and, where the test installed a script for that entry, let the
// script answer; otherwise the call goes on to a real table behind it (the
// software runtime unless another is given). Scripts see the call's own
// arguments, so they can answer a status, fill in outputs or lock surfaces
// the way a hardware runtime would.
//
// One fake is current at a time (the table's entries are plain function
// pointers): the newest live one.

#include "transcode/mfx_api.h"
#include "transcode/mfx_soft_runtime.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

namespace trov_test {

class mfx_fake_runtime_t;

namespace mfx_fake_detail {

inline mfx_fake_runtime_t*& current()
{
  static mfx_fake_runtime_t* fake = nullptr;
  return fake;
}

template<typename T> struct entry_traits;
template<typename... A> struct entry_traits<mfxStatus (*)(A...)>
{
  using script_t = std::function<std::optional<mfxStatus>(A...)>;
};

template<auto Member> struct entry_t;

} // namespace mfx_fake_detail

class mfx_fake_runtime_t
{
public:
  explicit mfx_fake_runtime_t(trov::mfx_api_t base = trov::create_soft_mfx_api())
    : base_(std::move(base)), previous_(mfx_fake_detail::current())
  {
    mfx_fake_detail::current() = this;
  }

  ~mfx_fake_runtime_t() { mfx_fake_detail::current() = previous_; }

  mfx_fake_runtime_t(mfx_fake_runtime_t const&) = delete;
  mfx_fake_runtime_t& operator=(mfx_fake_runtime_t const&) = delete;

  /// The table to give a session: every entry goes through this fake.
  trov::mfx_api_t api();

  /// Installs the script of one entry, e.g.
  ///   fake.script<&mfx_api_t::MFXVideoVPP_Query>(
  ///     [](mfxSession, mfxVideoParam*, mfxVideoParam*) -> std::optional<mfxStatus>
  ///     { return MFX_WRN_INCOMPATIBLE_VIDEO_PARAM; });
  /// A script that returns nullopt lets the call go on to the base table.
  template<auto Member, typename F>
  void script(F f)
  {
    using traits = mfx_fake_detail::entry_traits<
      std::remove_reference_t<decltype(std::declval<trov::mfx_api_t>().*Member)>>;
    scripts_[mfx_fake_detail::entry_t<Member>::name] =
      std::make_shared<typename traits::script_t>(std::move(f));
  }

  /// The next `count` calls of the entry, after `skip` calls that go on,
  /// answer `status` without reaching the base table or touching outputs.
  template<auto Member>
  void answer(mfxStatus status, int count = 1, int skip = 0)
  {
    auto left = std::make_shared<int>(count);
    auto skipped = std::make_shared<int>(skip);
    using traits = mfx_fake_detail::entry_traits<
      std::remove_reference_t<decltype(std::declval<trov::mfx_api_t>().*Member)>>;
    scripts_[mfx_fake_detail::entry_t<Member>::name] =
      std::make_shared<typename traits::script_t>(
        [=](auto...) -> std::optional<mfxStatus> {
          if(*skipped > 0) { --*skipped; return std::nullopt; }
          if(*left == 0) return std::nullopt;
          --*left;
          return status;
        });
  }

  /// Entry names in call order ("MFXInitEx", "MFXVideoVPP_Query", ...).
  std::vector<std::string> const& calls() const { return calls_; }
  /// How often the entry was called.
  int count(std::string const& name) const
  {
    int n = 0;
    for(auto const& c : calls_) n += c == name;
    return n;
  }
  /// The parameters of the last MFXInitEx call.
  std::optional<mfxInitParam> const& init_param() const { return init_param_; }

  // Used by the entries.
  trov::mfx_api_t const& base() const { return base_; }
  std::shared_ptr<void> const* script_of(char const* name) const
  {
    auto it = scripts_.find(name);
    return it == scripts_.end() ? nullptr : &it->second;
  }
  void record(char const* name) { calls_.push_back(name); }
  void record_init(mfxInitParam const& par) { init_param_ = par; }

private:
  trov::mfx_api_t base_;
  mfx_fake_runtime_t* previous_;
  std::map<std::string, std::shared_ptr<void>> scripts_;
  std::vector<std::string> calls_;
  std::optional<mfxInitParam> init_param_;
};

namespace mfx_fake_detail {

template<auto Member, typename T> struct entry_call;
template<auto Member, typename... A>
struct entry_call<Member, mfxStatus (*)(A...)>
{
  static mfxStatus call(A... args)
  {
    mfx_fake_runtime_t& fake = *current();
    char const* name = entry_t<Member>::name;
    fake.record(name);
    // Only MFXInitEx has this signature.
    if constexpr(std::is_same_v<std::tuple<A...>, std::tuple<mfxInitParam, mfxSession*>>)
      fake.record_init(std::get<0>(std::tie(args...)));
    if(auto const* script = fake.script_of(name))
    {
      auto const& f = *static_cast<
        typename entry_traits<mfxStatus (*)(A...)>::script_t const*>(script->get());
      if(std::optional<mfxStatus> status = f(args...))
        return *status;
    }
    auto base = fake.base().*Member;
    return base != nullptr ? base(args...) : MFX_ERR_UNSUPPORTED;
  }
};

#define TROV_FAKE_MFX_ENTRY(entry)                                             \
  template<> struct entry_t<&trov::mfx_api_t::entry>                           \
  {                                                                            \
    static constexpr char const name[] = #entry;                               \
  };
TROV_FAKE_MFX_ENTRY(MFXInit)
TROV_FAKE_MFX_ENTRY(MFXInitEx)
TROV_FAKE_MFX_ENTRY(MFXClose)
TROV_FAKE_MFX_ENTRY(MFXQueryIMPL)
TROV_FAKE_MFX_ENTRY(MFXQueryVersion)
TROV_FAKE_MFX_ENTRY(MFXVideoCORE_SetHandle)
TROV_FAKE_MFX_ENTRY(MFXVideoCORE_SyncOperation)
TROV_FAKE_MFX_ENTRY(MFXVideoDECODE_Query)
TROV_FAKE_MFX_ENTRY(MFXVideoDECODE_DecodeHeader)
TROV_FAKE_MFX_ENTRY(MFXVideoDECODE_QueryIOSurf)
TROV_FAKE_MFX_ENTRY(MFXVideoDECODE_Init)
TROV_FAKE_MFX_ENTRY(MFXVideoDECODE_Reset)
TROV_FAKE_MFX_ENTRY(MFXVideoDECODE_Close)
TROV_FAKE_MFX_ENTRY(MFXVideoDECODE_DecodeFrameAsync)
TROV_FAKE_MFX_ENTRY(MFXVideoENCODE_Query)
TROV_FAKE_MFX_ENTRY(MFXVideoENCODE_QueryIOSurf)
TROV_FAKE_MFX_ENTRY(MFXVideoENCODE_Init)
TROV_FAKE_MFX_ENTRY(MFXVideoENCODE_Reset)
TROV_FAKE_MFX_ENTRY(MFXVideoENCODE_Close)
TROV_FAKE_MFX_ENTRY(MFXVideoENCODE_GetVideoParam)
TROV_FAKE_MFX_ENTRY(MFXVideoENCODE_EncodeFrameAsync)
TROV_FAKE_MFX_ENTRY(MFXVideoVPP_Query)
TROV_FAKE_MFX_ENTRY(MFXVideoVPP_QueryIOSurf)
TROV_FAKE_MFX_ENTRY(MFXVideoVPP_Init)
TROV_FAKE_MFX_ENTRY(MFXVideoVPP_Reset)
TROV_FAKE_MFX_ENTRY(MFXVideoVPP_Close)
TROV_FAKE_MFX_ENTRY(MFXVideoVPP_GetVideoParam)
TROV_FAKE_MFX_ENTRY(MFXVideoVPP_GetVPPStat)
TROV_FAKE_MFX_ENTRY(MFXVideoVPP_RunFrameVPPAsync)
TROV_FAKE_MFX_ENTRY(MFXVideoVPP_RunFrameVPPAsyncEx)
#undef TROV_FAKE_MFX_ENTRY

template<auto Member>
void install(trov::mfx_api_t& api)
{
  using type = std::remove_reference_t<decltype(api.*Member)>;
  api.*Member = &entry_call<Member, type>::call;
}

} // namespace mfx_fake_detail

inline trov::mfx_api_t mfx_fake_runtime_t::api()
{
  using namespace mfx_fake_detail;
  using trov::mfx_api_t;
  mfx_api_t api;
  install<&mfx_api_t::MFXInit>(api);
  install<&mfx_api_t::MFXInitEx>(api);
  install<&mfx_api_t::MFXClose>(api);
  install<&mfx_api_t::MFXQueryIMPL>(api);
  install<&mfx_api_t::MFXQueryVersion>(api);
  install<&mfx_api_t::MFXVideoCORE_SetHandle>(api);
  install<&mfx_api_t::MFXVideoCORE_SyncOperation>(api);
  install<&mfx_api_t::MFXVideoDECODE_Query>(api);
  install<&mfx_api_t::MFXVideoDECODE_DecodeHeader>(api);
  install<&mfx_api_t::MFXVideoDECODE_QueryIOSurf>(api);
  install<&mfx_api_t::MFXVideoDECODE_Init>(api);
  install<&mfx_api_t::MFXVideoDECODE_Reset>(api);
  install<&mfx_api_t::MFXVideoDECODE_Close>(api);
  install<&mfx_api_t::MFXVideoDECODE_DecodeFrameAsync>(api);
  install<&mfx_api_t::MFXVideoENCODE_Query>(api);
  install<&mfx_api_t::MFXVideoENCODE_QueryIOSurf>(api);
  install<&mfx_api_t::MFXVideoENCODE_Init>(api);
  install<&mfx_api_t::MFXVideoENCODE_Reset>(api);
  install<&mfx_api_t::MFXVideoENCODE_Close>(api);
  install<&mfx_api_t::MFXVideoENCODE_GetVideoParam>(api);
  install<&mfx_api_t::MFXVideoENCODE_EncodeFrameAsync>(api);
  install<&mfx_api_t::MFXVideoVPP_Query>(api);
  install<&mfx_api_t::MFXVideoVPP_QueryIOSurf>(api);
  install<&mfx_api_t::MFXVideoVPP_Init>(api);
  install<&mfx_api_t::MFXVideoVPP_Reset>(api);
  install<&mfx_api_t::MFXVideoVPP_Close>(api);
  install<&mfx_api_t::MFXVideoVPP_GetVideoParam>(api);
  install<&mfx_api_t::MFXVideoVPP_GetVPPStat>(api);
  install<&mfx_api_t::MFXVideoVPP_RunFrameVPPAsync>(api);
  install<&mfx_api_t::MFXVideoVPP_RunFrameVPPAsyncEx>(api);
  return api;
}

} // namespace trov_test

#endif
