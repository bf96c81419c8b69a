/*
 * Checks two call tables for the media library: the software runtime's own, and that of a fake
 * which puts scripted answers in front of a working base. Both tests take the path a caller would:
 * fill in the init parameters, open a session through the table, pass its handle to further calls,
 * then close it. The first test goes through open requests that should succeed or be refused, and
 * the second through one call whose answer changes from call to call.
 */
#include "transcode/mfx_api.h"
#include "transcode/mfx_soft_runtime.h"

#include "transcode/mfx_fake_runtime.h"

#include <gtest/gtest.h>

namespace {

using trov::mfx_api_t;

TEST(mfx_soft_runtime, opens_software_sessions_only)
{
  mfx_api_t api = trov::create_soft_mfx_api();
  struct row_t { mfxIMPL impl; mfxU16 minor; mfxStatus expected; };
  row_t const rows[] = {
    { MFX_IMPL_SOFTWARE, 19, MFX_ERR_NONE },
    { MFX_IMPL_SOFTWARE, 11, MFX_ERR_NONE },
    { MFX_IMPL_HARDWARE_ANY, 11, MFX_ERR_UNSUPPORTED },
    { MFX_IMPL_SOFTWARE, 99, MFX_ERR_UNSUPPORTED },
  };
  for(row_t const& row : rows)
  {
    mfxInitParam par{};
    par.Implementation = row.impl;
    par.Version.Major = 1;
    par.Version.Minor = row.minor;
    mfxSession session = nullptr;
    EXPECT_EQ(api.MFXInitEx(par, &session), row.expected) << row.impl << " " << row.minor;
    // The handle decides here, not the status, so a session that did open is closed even when the
    // status expectation fails.
    if(session != nullptr)
    {
      mfxIMPL impl = 0;
      EXPECT_EQ(api.MFXQueryIMPL(session, &impl), MFX_ERR_NONE);
      EXPECT_EQ(impl, mfxIMPL(MFX_IMPL_SOFTWARE));
      // Calls the runtime does not offer answer unsupported.
      EXPECT_EQ(api.MFXVideoDECODE_Reset(session, nullptr), MFX_ERR_UNSUPPORTED);
      EXPECT_EQ(api.MFXVideoVPP_GetVPPStat(session, nullptr), MFX_ERR_UNSUPPORTED);
      EXPECT_EQ(api.MFXClose(session), MFX_ERR_NONE);
    }
  }
}

TEST(mfx_fake_runtime, scripts_answer_and_the_rest_reaches_the_base)
{
  trov_test::mfx_fake_runtime_t fake;
  mfx_api_t api = fake.api();
  // As the three calls below show, this script lets the first call through, fails the second and
  // lets the third through.
  fake.answer<&mfx_api_t::MFXQueryVersion>(MFX_ERR_DEVICE_FAILED, 1, 1);
  mfxInitParam par{};
  par.Implementation = MFX_IMPL_SOFTWARE;
  par.Version.Major = 1;
  par.Version.Minor = 19;
  mfxSession session = nullptr;
  ASSERT_EQ(api.MFXInitEx(par, &session), MFX_ERR_NONE);
  ASSERT_TRUE(fake.init_param());
  EXPECT_EQ(fake.init_param()->Version.Minor, 19);
  mfxVersion version{};
  EXPECT_EQ(api.MFXQueryVersion(session, &version), MFX_ERR_NONE);
  EXPECT_EQ(api.MFXQueryVersion(session, &version), MFX_ERR_DEVICE_FAILED);
  EXPECT_EQ(api.MFXQueryVersion(session, &version), MFX_ERR_NONE);
  // The count covers the scripted answer as well as the two calls that reached the base.
  EXPECT_EQ(fake.count("MFXQueryVersion"), 3);
  EXPECT_EQ(api.MFXClose(session), MFX_ERR_NONE);
}

} // namespace
