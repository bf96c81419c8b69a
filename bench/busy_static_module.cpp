// A bench-only httpd module (never installed, never in the shipped
// configuration): a request whose handler is "quillon-bench-busy" first
// spends the CPU time its query asks for ("?cpu_us=620": 620 us of the
// worker thread's own CPU time, so that time the thread waits for the core
// does not count) and then declines, so that httpd's own handler sends the
// file. http_answer_bench.sh asks it for each kind's static copy with the
// CPU time the module spends per answer beyond the copy's: a static answer
// of the module's CPU cost, whose latency tells what httpd's scheduling of
// that much work per request gives on the machine.

#include <httpd.h>
#include <http_config.h>
#include <http_protocol.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

char const handler_name[] = "quillon-bench-busy";

long asked_cpu_us(char const* args)
{
  constexpr char key[] = "cpu_us=";
  if(args == nullptr)
    return 0;
  char const* const at = std::strstr(args, key);
  if(at == nullptr)
    return 0;
  long const us = std::strtol(at + sizeof key - 1, nullptr, 10);
  // A second at most: a mistyped query must not hold a worker for long.
  return us < 0 ? 0 : us > 1000000 ? 1000000 : us;
}

long thread_cpu_ns()
{
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec * 1000000000L + now.tv_nsec;
}

void spend_cpu(long us)
{
  long const until = thread_cpu_ns() + us * 1000;
  volatile unsigned sink = 0;
  while(thread_cpu_ns() < until)
    for(unsigned i = 0; i != 1000; ++i)
      sink = sink * 31 + i;
}

int busy_handler(request_rec* r)
{
  if(r->handler == nullptr || std::strcmp(r->handler, handler_name) != 0)
    return DECLINED;
  spend_cpu(asked_cpu_us(r->args));
  // httpd's default handler (the last of all) sends the file.
  return DECLINED;
}

void register_hooks(apr_pool_t*)
{
  ap_hook_handler(busy_handler, nullptr, nullptr, APR_HOOK_MIDDLE);
}

} // namespace

extern "C" {
module AP_MODULE_DECLARE_DATA quillon_bench_busy_module = {
  STANDARD20_MODULE_STUFF, nullptr, nullptr, nullptr, nullptr, nullptr,
  register_hooks,
#if defined(AP_MODULE_FLAG_NONE)
  AP_MODULE_FLAG_NONE
#endif
};
}
