// The rule for bodies on their way at once, on a clock of the test's own: as many as the
// rate the link has shown carries, 4 MiB each, within half the whole-request limit, and
// always one; a link slower than that carries one at a time, each within the limit.

#include "client/link_rate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <vector>

#include "client/http_client.h"
#include "model/records.h"

namespace {

using client::LinkRate;

enum class Kind { began, ended, dropped };

// Bodies end or are dropped in the order they began.
struct Event {
  Kind kind;
  double at;  // seconds from the start of the session
  std::uint64_t bytes = 0;
};

constexpr std::uint64_t chunk = model::chunk_size;
// 400 kbit/s, and 1.2 Mbit/s, in bytes per second.
constexpr double slow = 50'000;
constexpr double middling = 150'000;

Event began(double at) { return {Kind::began, at}; }
Event ended(double at, std::uint64_t bytes = chunk) { return {Kind::ended, at, bytes}; }
Event dropped(double at) { return {Kind::dropped, at}; }

// `count` chunks, one after another from `from`, each `each` seconds long.
std::vector<Event> one_by_one(double from, double each, int count) {
  std::vector<Event> events;
  for (int i = 0; i < count; ++i) {
    events.push_back(began(from + i * each));
    events.push_back(ended(from + (i + 1) * each));
  }
  return events;
}

std::vector<Event> operator+(std::vector<Event> a, const std::vector<Event>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

LinkRate::Clock::time_point at(double seconds) {
  return LinkRate::Clock::time_point{} + std::chrono::duration_cast<LinkRate::Clock::duration>(
                                             std::chrono::duration<double>(seconds));
}

struct Case {
  const char* label;
  std::vector<Event> events;
  double asked_at;
  std::size_t allowed;  // 3 stands for "more than two": a transfer keeps two at most
};

const double chunk_alone_slow = chunk / slow;          // about 84 s
const double chunk_alone_middling = chunk / middling;  // about 28 s

const Case cases[] = {
    {"before anything moved: one", {}, 0, 1},
    {"while the first body is on its way: still one", {began(0)}, 0.5, 1},
    {"a loopback chunk: many", one_by_one(0, 0.004, 1), 0.004, 3},
    {"400 kbit/s: one at a time", one_by_one(0, chunk_alone_slow, 1), chunk_alone_slow, 1},
    {"1.2 Mbit/s: two, each within the limit", one_by_one(0, chunk_alone_middling, 1), chunk_alone_middling, 2},
    // Two bodies sharing the link each take twice as long; the link's rate is the same.
    {"two at once tell the link's rate, not each body's",
     {began(0), began(0), ended(2 * chunk_alone_middling), ended(2 * chunk_alone_middling)},
     2 * chunk_alone_middling, 2},
    {"a link that became slow: one slow chunk after many fast ones",
     one_by_one(0, 0.004, 20) + one_by_one(1, chunk_alone_slow, 1), 1 + chunk_alone_slow, 1},
    {"a link that became fast again: a few fast chunks after slow ones",
     one_by_one(0, chunk_alone_slow, 3) + one_by_one(300, 0.004, 3), 301, 3},
    {"a body long on its way counts against a rate shown before",
     one_by_one(0, 8, 1) + std::vector<Event>{began(8)}, 8 + 100, 1},
    {"a body that failed moved nothing", {began(0), ended(0.01, 0)}, 0.01, 1},
    {"a dropped body teaches nothing, nor does its time count",
     std::vector<Event>{began(0), dropped(100)} + one_by_one(100, 0.004, 1), 100.004, 3},
    {"a small body is weighed by its bytes",
     one_by_one(0, 0.004, 2) + std::vector<Event>{began(1), ended(1.1, 1000)}, 1.1, 3},
};

TEST(LinkRate, AllowsAsManyBodiesAsTheLinkCarriesWellWithinTheLimit) {
  const auto within = client::whole_request_limit / 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    LinkRate rate;
    std::deque<LinkRate::Body> on_their_way;
    for (const Event& e : c.events) {
      if (e.kind == Kind::began) {
        on_their_way.push_back(rate.began(at(e.at)));
        continue;
      }
      if (e.kind == Kind::ended)
        rate.ended(at(e.at), on_their_way.front(), e.bytes);
      else
        rate.dropped(at(e.at), on_their_way.front());
      on_their_way.pop_front();
    }
    const std::size_t allowed = rate.allowed(at(c.asked_at), chunk, within);
    EXPECT_EQ(std::min<std::size_t>(allowed, 3), c.allowed);
  }
}

// The point of the rule: whatever the rate, the bodies it lets go at once end within the
// limit, each taking as many times a chunk's time alone as there are on their way.
TEST(LinkRate, BodiesLetGoTogetherEndWithinTheLimit) {
  const double limit = std::chrono::duration<double>(client::whole_request_limit).count();
  for (double bytes_per_second : {40'000.0, slow, 100'000.0, middling, 300'000.0, 1e6, 1e8}) {
    SCOPED_TRACE(bytes_per_second);
    const double alone = chunk / bytes_per_second;
    LinkRate rate;
    rate.ended(at(alone), rate.began(at(0)), chunk);
    const std::size_t n = rate.allowed(at(alone), chunk, client::whole_request_limit / 2);
    ASSERT_GE(n, 1u);
    if (n > 1) {
      EXPECT_LT(n * alone, limit / 2);
    }
    if (alone < limit) {
      EXPECT_LT(n * alone, limit);
    }
  }
}

// Each of two bodies that shared a second is charged half of it; time with nothing on its
// way is charged to none.
TEST(LinkRate, ChargesEachBodyItsShareOfTheTime) {
  LinkRate rate;
  EXPECT_FALSE(rate.bytes_per_second(at(0)).has_value());
  const LinkRate::Body first = rate.began(at(0));
  const LinkRate::Body second = rate.began(at(0));
  EXPECT_EQ(rate.in_flight(), 2u);
  rate.ended(at(1), first, chunk);
  rate.dropped(at(1), second);
  EXPECT_EQ(rate.in_flight(), 0u);
  EXPECT_NEAR(*rate.bytes_per_second(at(5)), 2.0 * chunk, 1.0);
}

}  // namespace
