#include "io/curl_multi_engine.h"

#include "core/mp4_exception.h"
#include "core/mp4_platform.h"

#include <cerrno>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace trov {

namespace {

// A libcurl multi call whose result the engine checks must return CURLM_OK.
void check_curlm(CURLMcode code, char const* file, int line,
                 char const* pretty_function)
{
  if(code == CURLM_OK)
    return;
  throw exception(TROV_500, "unexpected CURLMcode " +
                              std::to_string(static_cast<int>(code)) + " (" +
                              curl_multi_strerror(code) + ") at " + file +
                              ":" + std::to_string(line) + " (" +
                              function_name_of(pretty_function) + ")");
}

#define TROV_CURLM_CHECK(call)                                                \
  check_curlm((call), __FILE__, __LINE__, __PRETTY_FUNCTION__)

// Owner of a libcurl multi handle.
class curl_multi_handle_t
{
public:
  curl_multi_handle_t() : multi_(curl_multi_init())
  {
    TROV_ASSERT(multi_ != nullptr);
  }

  ~curl_multi_handle_t() { curl_multi_cleanup(multi_); }

  curl_multi_handle_t(curl_multi_handle_t const&) = delete;
  curl_multi_handle_t& operator=(curl_multi_handle_t const&) = delete;

  CURLM* get() const { return multi_; }

private:
  CURLM* multi_;
};

// Ticks of the alarm clock per millisecond.
constexpr int64_t ticks_per_ms = 10000;

using system_t = curl_multi_engine_t::system_t;

system_t with_defaults(system_t system)
{
  if(!system.now_)
    system.now_ = [] { return alarm_clock_t::now(); };
  if(!system.poll_)
    system.poll_ = [](pollfd* fds, nfds_t count, int timeout_ms) {
      return ::poll(fds, count, timeout_ms);
    };
  if(!system.sleep_)
    system.sleep_ = [](uint32_t milliseconds) { sleep_ms(milliseconds); };
  return system;
}

// The sockets that libcurl asked to watch, each with the interest it named
// and one alarm per direction that carries the socket's queued action.
class interest_set_t
{
public:
  struct value_t
  {
    explicit value_t(alarm_manager_t& alarms)
      : want_read_(false),
        want_write_(false),
        read_alarm_(alarms),
        write_alarm_(alarms)
    {
    }

    bool wants_something() const { return want_read_ || want_write_; }

    bool want_read_;
    bool want_write_;
    scoped_alarm_t read_alarm_;
    scoped_alarm_t write_alarm_;
  };

  explicit interest_set_t(alarm_manager_t& alarms) : alarms_(alarms) {}

  // libcurl's socket callback, on this set.
  void update(curl_socket_t s, int what)
  {
    if(what == CURL_POLL_REMOVE)
    {
      // The entry's alarms go with it, so a queued action never runs.
      sockets_.erase(s);
      return;
    }

    value_t& value = sockets_.try_emplace(s, alarms_).first->second;
    bool const read = (what & CURL_POLL_IN) != 0;
    bool const write = (what & CURL_POLL_OUT) != 0;
    if(value.want_read_ && !read)
      value.read_alarm_.cancel();
    value.want_read_ = read;
    if(value.want_write_ && !write)
      value.write_alarm_.cancel();
    value.want_write_ = write;
  }

  bool has_interest() const
  {
    for(auto const& entry : sockets_)
    {
      if(entry.second.wants_something())
        return true;
    }
    return false;
  }

  std::map<curl_socket_t, value_t>& sockets() { return sockets_; }

private:
  alarm_manager_t& alarms_;
  std::map<curl_socket_t, value_t> sockets_;
};

} // namespace

int64_t network_wait_ms(alarm_clock_t::duration remaining)
{
  int64_t const wait = remaining.count() / ticks_per_ms + 1;
  return wait < curl_multi_engine_t::max_wait_ms
           ? wait
           : curl_multi_engine_t::max_wait_ms;
}

struct curl_multi_engine_t::impl_t
{
  explicit impl_t(system_t system)
    : system_(with_defaults(std::move(system))),
      multi_(),
      alarms_(),
      interests_(alarms_),
      timeout_alarm_(alarms_),
      timer_alarm_(alarms_),
      easies_()
  {
    CURLM* const multi = multi_.get();
    TROV_CURLM_CHECK(curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this));
    TROV_CURLM_CHECK(
      curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &on_timer));
    TROV_CURLM_CHECK(curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this));
    TROV_CURLM_CHECK(
      curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &on_socket));

    // The first step lets libcurl run its timeouts once.
    timeout_alarm_.set([this] { timeout(); }, alarm_time_t());
  }

  ~impl_t()
  {
    // The members that the callbacks reach go before the multi handle does;
    // libcurl must not call back while it cleans up.
    curl_multi_setopt(multi_.get(), CURLMOPT_SOCKETFUNCTION, nullptr);
    curl_multi_setopt(multi_.get(), CURLMOPT_TIMERFUNCTION, nullptr);
  }

  static int on_socket(CURL* /*easy*/, curl_socket_t s, int what,
                       void* data, void* /*socket_data*/)
  {
    // Nothing may leave a libcurl callback by an exception; -1 makes the
    // multi call that made the callback fail, and that failure is checked.
    try
    {
      static_cast<impl_t*>(data)->interests_.update(s, what);
      return 0;
    }
    catch(...)
    {
      return -1;
    }
  }

  static int on_timer(CURLM* /*multi*/, long timeout_ms, void* data)
  {
    try
    {
      static_cast<impl_t*>(data)->set_timer(timeout_ms);
      return 0;
    }
    catch(...)
    {
      return -1;
    }
  }

  void set_timer(long timeout_ms)
  {
    if(timeout_ms < 0)
    {
      timer_alarm_.cancel();
      return;
    }
    alarm_time_t const due =
      system_.now_() +
      alarm_clock_t::duration(static_cast<int64_t>(timeout_ms) * ticks_per_ms);
    timer_alarm_.set([this] { timeout(); }, due);
  }

  void perform_while_asked(CURLMcode code)
  {
    int running = 0;
    while(code == CURLM_CALL_MULTI_PERFORM)
      code = curl_multi_perform(multi_.get(), &running);
    TROV_CURLM_CHECK(code);
  }

  void timeout()
  {
    int running = 0;
    perform_while_asked(curl_multi_socket_action(
      multi_.get(), CURL_SOCKET_TIMEOUT, 0, &running));
  }

  // An action takes the socket by value: libcurl may drop the socket's entry
  // (and with it the alarm that runs the action) while the action runs.
  void socket_action(curl_socket_t s, int bits)
  {
    int running = 0;
    perform_while_asked(
      curl_multi_socket_action(multi_.get(), s, bits, &running));
  }

  bool check_completion_event()
  {
    for(;;)
    {
      int queued = 0;
      CURLMsg* const message = curl_multi_info_read(multi_.get(), &queued);
      if(message == nullptr)
        return false;
      if(message->msg != CURLMSG_DONE)
        continue;

      auto const pos = easies_.find(message->easy_handle);
      TROV_ASSERT(pos != easies_.end());
      TROV_ASSERT(pos->second);
      int const result = static_cast<int>(message->data.result);

      // The entry stays (with an empty handler) until remove_easy.
      completion_handler_t const handler =
        std::exchange(pos->second, nullptr);
      handler(result);
      return true;
    }
  }

  void get_network_events(int64_t wait_ms)
  {
    std::vector<pollfd> fds;
    std::vector<std::pair<curl_socket_t, interest_set_t::value_t*>> entries;
    for(auto& entry : interests_.sockets())
    {
      interest_set_t::value_t& value = entry.second;
      if(!value.wants_something())
        continue;
      pollfd fd{};
      fd.fd = entry.first;
      fd.events = static_cast<short>((value.want_read_ ? POLLIN : 0) |
                                     (value.want_write_ ? POLLOUT : 0));
      fds.push_back(fd);
      entries.emplace_back(entry.first, &value);
    }

    if(fds.empty())
    {
      if(wait_ms > 0)
        system_.sleep_(static_cast<uint32_t>(wait_ms));
      return;
    }

    alarm_time_t const deadline =
      system_.now_() + alarm_clock_t::duration(wait_ms * ticks_per_ms);
    int rc = 0;
    for(;;)
    {
      rc = system_.poll_(fds.data(), static_cast<nfds_t>(fds.size()),
                         static_cast<int>(wait_ms));
      if(rc >= 0 || errno != EINTR)
        break;
      // A signal cut the wait short: wait for what is left of it.
      alarm_clock_t::duration const left = deadline - system_.now_();
      if(left.count() <= 0)
      {
        rc = 0;
        break;
      }
      wait_ms = (left.count() + ticks_per_ms - 1) / ticks_per_ms;
    }
    TROV_ASSERT(rc >= 0);
    if(rc == 0)
      return;

    // An error or a hang-up is news for either direction: libcurl finds out
    // what happened when it reads or writes.
    constexpr short readable = POLLIN | POLLPRI | POLLERR | POLLHUP | POLLNVAL;
    constexpr short writable = POLLOUT | POLLERR | POLLHUP | POLLNVAL;
    for(std::size_t i = 0; i != fds.size(); ++i)
    {
      curl_socket_t const s = entries[i].first;
      interest_set_t::value_t& value = *entries[i].second;
      if((fds[i].revents & readable) != 0 && value.want_read_)
        value.read_alarm_.set(
          [this, s] { socket_action(s, CURL_CSELECT_IN); }, alarm_time_t());
      if((fds[i].revents & writable) != 0 && value.want_write_)
        value.write_alarm_.set(
          [this, s] { socket_action(s, CURL_CSELECT_OUT); }, alarm_time_t());
    }
  }

  bool run_once()
  {
    if(check_completion_event())
      return true;

    if(optional<alarm_time_t> const next = alarms_.next_alarm_time())
    {
      alarm_time_t const now = system_.now_();
      if(now >= *next)
        alarms_.fire();
      else
        get_network_events(network_wait_ms(*next - now));
      return true;
    }

    if(interests_.has_interest())
    {
      get_network_events(max_wait_ms);
      return true;
    }
    return false;
  }

  system_t const system_;
  curl_multi_handle_t multi_;
  alarm_list_t alarms_;
  interest_set_t interests_;
  scoped_alarm_t timeout_alarm_;
  scoped_alarm_t timer_alarm_;
  std::map<CURL*, completion_handler_t> easies_;
};

curl_multi_engine_t::curl_multi_engine_t()
  : impl_(std::make_unique<impl_t>(system_t()))
{
}

curl_multi_engine_t::curl_multi_engine_t(system_t system)
  : impl_(std::make_unique<impl_t>(std::move(system)))
{
}

curl_multi_engine_t::~curl_multi_engine_t() = default;

void curl_multi_engine_t::add_easy(CURL* easy, completion_handler_t on_done)
{
  auto& easies_ = impl_->easies_;
  TROV_ASSERT(on_done);
  bool const inserted = easies_.emplace(easy, std::move(on_done)).second;
  TROV_ASSERT(inserted);

  CURLMcode const code = curl_multi_add_handle(impl_->multi_.get(), easy);
  if(code != CURLM_OK)
  {
    easies_.erase(easy);
    TROV_CURLM_CHECK(code);
  }
}

void curl_multi_engine_t::remove_easy(CURL* easy)
{
  auto& easies_ = impl_->easies_;
  auto const pos = easies_.find(easy);
  TROV_ASSERT(pos != easies_.end());
  // A handler not yet called is destroyed after the entry is gone.
  completion_handler_t const dropped = std::move(pos->second);
  easies_.erase(pos);
  TROV_CURLM_CHECK(curl_multi_remove_handle(impl_->multi_.get(), easy));
}

bool curl_multi_engine_t::run_once() { return impl_->run_once(); }

alarm_handle_t curl_multi_engine_t::new_alarm()
{
  return impl_->alarms_.new_alarm();
}

void curl_multi_engine_t::set_alarm(alarm_handle_t alarm,
                                    alarm_handler_t handler, alarm_time_t time)
{
  impl_->alarms_.set_alarm(alarm, std::move(handler), time);
}

void curl_multi_engine_t::cancel_alarm(alarm_handle_t alarm)
{
  impl_->alarms_.cancel_alarm(alarm);
}

void curl_multi_engine_t::remove_alarm(alarm_handle_t alarm)
{
  impl_->alarms_.remove_alarm(alarm);
}

} // namespace trov
