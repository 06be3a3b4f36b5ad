// The one-shot engine command runner.

#include <thread>

#include "app_fixture.h"

namespace apptest {
namespace {

// What one completed run handed to its callback, copied inside the callback so the test can
// inspect it after waiting. busyInCompletion starts true, so it reads false only if the callback
// saw the delegate idle.
struct Result {
  std::optional<std::int32_t> status;
  std::string output;
  bool busyInCompletion = true;
  std::thread::id thread;
};

// Gives each test a blocking call over the asynchronous delegate->run: it starts the run, then
// pumps the test loop until the completion has fired.
class AppRunner : public AppFixture {
 protected:
  // Runs the engine and waits for the completion.
  Result runEngine(std::vector<std::string> arguments, std::optional<std::string> stdinRecord = std::nullopt) {
    Result result;
    // The callback captures result by reference. This works only because runEngine does not return
    // until the callback has set status.
    delegate->run(std::move(arguments), std::move(stdinRecord), [&](std::int32_t status, std::string output) {
      result.status = status;
      result.output = std::move(output);
      // Reading isBusy inside the completion checks that busy is cleared before the completion
      // runs, not after it.
      result.busyInCompletion = delegate->isBusy();
      result.thread = std::this_thread::get_id();
    });
    // status is an optional so that a run finishing with status 0 still ends the wait; waiting on
    // a plain int would not tell 0 from not done.
    loop.waitUntil([&] { return result.status.has_value(); });
    return result;
  }
};

TEST_F(AppRunner, PassesTheArgumentsUnchangedAndReturnsStatusAndMergedOutput) {
  // The fake engine prints its joined arguments, writes a line to stderr and then one to stdout,
  // and exits 3. The expected output holds all three lines in the order written, so stderr and
  // stdout arrive in one merged text.
  engine({{"probe", Reply::plain("", 3).running("echo \"args: $*\"; echo to-error >&2; echo to-out;")}});
  launch();
  auto result = runEngine({"probe", "--config", "a b", ""});
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.output, "args: probe --config a b \nto-error\nto-out\n");
  EXPECT_FALSE(result.busyInCompletion);
  EXPECT_EQ(result.thread, std::this_thread::get_id()) << "the completion runs on the main thread";
  // calls() records the arguments joined by spaces, so the empty fourth argument shows only as the
  // trailing space after "a b".
  EXPECT_EQ(calls(), std::vector<std::string>{"probe --config a b "});
}

TEST_F(AppRunner, WritesTheInputAndClosesIt) {
  engine({{"echo", Reply::plain()}});
  launch();
  // The record reaches the engine's stdin byte for byte, and is checked through what the fake
  // engine read.
  EXPECT_EQ(runEngine({"echo"}, std::string("{\"username\":\"ann\"}")).status, 0);
  EXPECT_EQ(input("echo"), "{\"username\":\"ann\"}");
}

TEST_F(AppRunner, WithoutInputTheEngineSeesTheEndOfInputAtOnce) {
  engine({{"echo", Reply::plain()}});
  launch();
  // Without a record the engine reads an empty input and the run still finishes, so stdin is
  // closed at once rather than left open.
  EXPECT_EQ(runEngine({"echo"}).status, 0);
  EXPECT_EQ(input("echo"), "");
}

TEST_F(AppRunner, CollectsMegabytesOfOutput) {
  // Five million bytes is far more than a pipe buffer holds. The runner must keep reading while
  // the engine writes, or the engine would block and the run would never complete.
  engine({{"big", Reply::plain().running("head -c 5000000 /dev/zero | tr '\\0' 'x';")}});
  launch();
  auto result = runEngine({"big"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output.size(), 5'000'000u);
  EXPECT_EQ(result.output.find_first_not_of('x'), std::string::npos);
}

TEST_F(AppRunner, OutputThatIsNotUtf8BecomesEmpty) {
  // The two bytes after "ok " make the output invalid UTF-8, and the whole text is dropped,
  // including the valid "ok ". Multibyte text that is valid passes through unchanged.
  engine({{"bytes", Reply::plain().running("printf 'ok \\377\\376';")},
          {"text", Reply::plain("Grüße — ok\n")}});
  launch();
  auto bytes = runEngine({"bytes"});
  EXPECT_EQ(bytes.status, 0);
  EXPECT_EQ(bytes.output, "");
  EXPECT_EQ(runEngine({"text"}).output, "Grüße — ok\n");
}

TEST_F(AppRunner, ALaunchFailureCompletesWithMinusOneOnTheMainThread) {
  launch();
  // Removing the engine after launch makes the process launch itself fail. The result is -1 with
  // the system error text, and it is still delivered on the main thread with busy cleared.
  std::filesystem::remove(enginePath);
  auto result = runEngine({"history"});
  EXPECT_EQ(result.status, -1);
  EXPECT_EQ(result.output, "Could not launch " + delegate->engine().string() + ": No such file or directory");
  EXPECT_FALSE(result.busyInCompletion);
  EXPECT_EQ(result.thread, std::this_thread::get_id());
}

TEST_F(AppRunner, AnInputThatCannotBeWrittenCompletesWithMinusOne) {
  // The engine closes stdin unread, prints "bye" and exits 1. The failed write wins over both: the
  // status is -1, and the output is the write error, not the engine's text.
  engine({{"early", Reply::plain().running("exec 0<&-; echo bye; exit 1;")}});
  launch();
  auto result = runEngine({"early"}, std::string(100'000, 'x'));
  // More than a pipe holds, to an engine that closed its input unread.
  EXPECT_EQ(result.status, -1);
  EXPECT_EQ(result.output, "Could not write: Broken pipe");
  EXPECT_FALSE(result.busyInCompletion);
}

TEST_F(AppRunner, WhileRunningTheStatusLineReadsWorkingAndTicksChangeNothing) {
  configure();
  // A fresh "synced" status file, so that once idle the status line reads "Up to date". The last
  // checks of this test depend on that.
  writeStatus("synced", "Up to date", clock.now());
  // The engine loops until the test writes the go file, which keeps the run, and busy, in place
  // while the test inspects the menu.
  engine({{"slow", Reply::plain("done\n").running("while [ ! -e \"$d/go\" ]; do sleep 0.02; done;")}});
  launch();
  std::optional<std::int32_t> status;
  delegate->run({"slow"}, std::nullopt, [&](std::int32_t s, std::string) { status = s; });
  EXPECT_TRUE(delegate->isBusy());
  EXPECT_EQ(bar.item->statusLine(), "Working…");
  // While busy, only the five always-available actions stay enabled; every other item that has an
  // action is disabled. Separators and items without an action are skipped.
  for (const auto& item : bar.item->menu().items) {
    if (item.isSeparator || !item.action) continue;
    bool alwaysOn = *item.action == "openFolder" || *item.action == "openRecovery" ||
                    *item.action == "toggleLogin" || *item.action == "about" || *item.action == "quit";
    EXPECT_EQ(item.isEnabled, alwaysOn) << item.title;
  }
  // Four ticks of the loop must neither rebuild the menu nor replace "Working…", so periodic polls
  // do not overwrite the busy state.
  auto menus = bar.item->menus.size();
  loop.advance(4);
  EXPECT_EQ(bar.item->menus.size(), menus);
  EXPECT_EQ(bar.item->statusLine(), "Working…");

  testing_support::write_file(dir / "go", "");
  loop.waitUntil([&] { return status.has_value(); });
  EXPECT_FALSE(delegate->isBusy());
  // The poll that follows the completion reads the status file again and restores its text and
  // icon.
  EXPECT_EQ(bar.item->statusLine(), "Up to date") << "the poll after the completion";
  EXPECT_EQ(bar.item->images.back().systemSymbolName, "checkmark.icloud");
}

TEST_F(AppRunner, ThePollAfterTheCompletionStartsAMissingWorker) {
  configure();
  engine({{"probe", Reply::plain()}});
  launch();
  // With the worker stopped before the run, the poll after the completion is what starts it again.
  delegate->stop();
  runEngine({"probe"});
  EXPECT_TRUE(workerRunning());
}

TEST_F(AppRunner, ARunStartedWhileBusyClearsBusyAtItsEnd) {
  engine({{"probe", Reply::plain()}});
  launch();
  // The run starts while busy is already held, still succeeds, and leaves busy cleared when it
  // ends.
  holdBusy();
  auto result = runEngine({"probe"});
  EXPECT_EQ(result.status, 0);
  EXPECT_FALSE(delegate->isBusy());
}

}  // namespace
}  // namespace apptest
