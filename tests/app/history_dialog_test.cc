// Version history: listing, labels, the chooser and restoring, with the worker stopped
// for the whole dialog and started again at every way out.

#include "app_fixture.h"

namespace apptest {
namespace {

// Builds one history record as a two-element JSON array of path and entry. The path is pasted in
// without escaping, so test paths must contain no quotes or backslashes.
std::string record(const std::string& path, const std::string& entry) { return "[\"" + path + "\"," + entry + "]"; }

// Builds an entry object in which an empty revision, device or time leaves that key out, so a test
// can drop one field at a time. The content key is always written, and tests pass "null" to model
// a deletion. For example, entry("1", "1700000000") gives
// {"revision":1,"content":{...},"device":"Mac-1","time":1700000000}.
std::string entry(const std::string& revision, const std::string& time, const std::string& device = "\"Mac-1\"",
                  const std::string& content = R"({"hash":"h","size":1,"chunks":[]})") {
  std::string fields = "{";
  if (!revision.empty()) fields += "\"revision\":" + revision + ",";
  fields += "\"content\":" + content;
  if (!device.empty()) fields += ",\"device\":" + device;
  if (!time.empty()) fields += ",\"time\":" + time;
  return fields + "}";
}

// Joins records into a JSON array with one record per line. An empty vector still gives a valid
// "[\n\n]\n".
std::string list(const std::vector<std::string>& records) {
  std::string text = "[\n";
  for (std::size_t i = 0; i < records.size(); ++i) text += (i ? ",\n  " : "  ") + records[i];
  return text + "\n]\n";
}

class AppHistory : public AppFixture {
 protected:
  void SetUp() override {
    // The pid of the worker started here is kept so that expectSyncingAgain can tell a restarted
    // worker from one that was never stopped.
    launchSyncing();
    firstWorker = delegate->currentWorker()->processIdentifier();
  }
  // Opens "Version History…" with the engine printing `output` (exit `status`).
  void openHistory(const std::string& output, int status = 0,
                   const std::map<std::string, Reply>& more = {}) {
    // The history reply is added with emplace, so a "history" key already in `more` would win over
    // `output`.
    auto replies = more;
    replies.emplace("history", Reply::folder(output, status));
    engine(replies);
    click("Version History…");
    finishRun();
  }
  // Passes only if the dialog is over and a worker with a new pid runs, which shows the old worker
  // was stopped and a fresh one started.
  void expectSyncingAgain() {
    EXPECT_FALSE(delegate->isBusy());
    ASSERT_TRUE(workerRunning());
    EXPECT_NE(delegate->currentWorker()->processIdentifier(), firstWorker);
  }
  int firstWorker = 0;
};

TEST_F(AppHistory, ChoosingAVersionRestoresItsRevisionNewestFirst) {
  // Index 1 of the chooser is the second-newest version. The list is sorted newest first by time,
  // so this is b/c.txt at time 1700000060.5, whose revision is 2.
  app.alertAnswers.push_back(select(1));
  app.alertAnswers.push_back(press(0));
  openHistory(list({record("a.txt", entry("1", "1700000000")), record("b/c.txt", entry("2", "1700000060.5")),
                    record("a.txt", entry("3", "1700000120", "\"Mac-2\""))}),
              0, {{"restore", Reply::folder("Restored b/c.txt as server revision 4. All Macs will receive it on their next scan.\n")}});
  finishRun();

  EXPECT_EQ(calls()[1], "history --config " + configPath().string());
  ASSERT_EQ(app.alerts.size(), 2u);
  const auto& chooser = app.alerts[0];
  EXPECT_EQ(chooser.title, "Restore a file version");
  EXPECT_EQ(chooser.text,
            "The selected version will become the server’s current copy and sync to all paired Macs. Other versions remain in history.");
  EXPECT_EQ(chooser.buttons, (std::vector<std::string>{"Restore Version", "Cancel"}));
  // The chooser appears while the app is busy and with no worker, because the worker stays stopped
  // for the whole dialog.
  EXPECT_TRUE(chooser.busyWhenShown);
  EXPECT_FALSE(chooser.workerWhenShown);
  ASSERT_EQ(chooser.views.size(), 1u);
  const auto& popUp = chooser.views[0];
  EXPECT_EQ(popUp.type, ShownView::Type::popUp);
  EXPECT_FALSE(popUp.pullsDown);
  EXPECT_EQ(popUp.frame, (platform::Rect{0, 0, 600, 28}));
  EXPECT_EQ(popUp.selected, 0u);
  // Labels read path — date — device, newest first. The fraction of 1700000060.5 does not reach
  // the date formatter.
  EXPECT_EQ(popUp.items, (std::vector<std::string>{"a.txt — date(1700000120) — Mac-2",
                                                   "b/c.txt — date(1700000060) — Mac-1",
                                                   "a.txt — date(1700000000) — Mac-1"}));

  EXPECT_EQ(calls()[2], "restore --config " + configPath().string() + " --revision 2");
  EXPECT_EQ(app.alerts[1].title, "Version restored");
  EXPECT_EQ(app.alerts[1].text, "Restored b/c.txt as server revision 4. All Macs will receive it on their next scan.\n");
  EXPECT_FALSE(app.alerts[1].busyWhenShown);
  // The result alert comes after busy has cleared but before the worker is started again.
  EXPECT_FALSE(app.alerts[1].workerWhenShown) << "the worker starts after the last alert";
  expectSyncingAgain();
}

TEST_F(AppHistory, IdenticalLabelsAreToldApartByPosition) {
  // Both entries have the same time, and revision 8 is listed first. Index 1 therefore restores
  // revision 7: the revision comes from the chosen position, since the labels are identical text.
  app.alertAnswers.push_back(select(1));
  app.alertAnswers.push_back(press(0));
  openHistory(list({record("a.txt", entry("7", "1700000000")), record("a.txt", entry("8", "1700000000"))}), 0,
              {{"restore", Reply::folder("ok\n")}});
  finishRun();
  EXPECT_EQ(app.alerts[0].views[0].items[0], app.alerts[0].views[0].items[1]);
  EXPECT_EQ(calls()[2], "restore --config " + configPath().string() + " --revision 7");
}

TEST_F(AppHistory, MalformedRecordsAreSkippedSilently) {
  // Cancels the chooser, because only the listed items are under test here.
  app.alertAnswers.push_back(press(1));
  openHistory(list({
      record("kept.txt", entry("1", "1700000000")),
      record("no-device.txt", entry("2", "1700000000", "")),
      record("device-number.txt", entry("3", "1700000000", "12")),
      record("no-content-key.txt", "{\"revision\":4,\"time\":1700000000}"),
      record("deleted.txt", entry("5", "1700000000", "\"Mac-1\"", "null")),
      record("no-revision.txt", entry("", "1700000000")),
      record("revision-text.txt", entry("\"6\"", "1700000000")),
      record("revision-negative.txt", entry("-1", "1700000000")),
      record("revision-fraction.txt", entry("1.5", "1700000000")),
      record("no-time.txt", entry("9", "")),
      record("time-text.txt", entry("10", "\"noon\"")),
      "[\"three\",{},1]",
      "[1,{\"revision\":11,\"content\":{},\"time\":1}]",
      "[\"entry-array.txt\",[]]",
      "[]",
      record("big.txt", entry("18446744073709551615", "1700000000")),
  }));
  ASSERT_EQ(app.alerts.size(), 1u);
  // Kept entries need a string path and an object entry with a whole non-negative revision (up to
  // 2^64−1), a numeric time and a content key that is not null. A missing or non-string device
  // gives an empty device label, and a missing content key is not treated as a deletion. All times
  // are equal here, and the survivors come out in reverse input order.
  EXPECT_EQ(app.alerts[0].views[0].items,
            (std::vector<std::string>{"big.txt — date(1700000000) — Mac-1", "no-content-key.txt — date(1700000000) — ",
                                      "device-number.txt — date(1700000000) — ",
                                      "no-device.txt — date(1700000000) — ", "kept.txt — date(1700000000) — Mac-1"}));
  expectSyncingAgain();
}

TEST_F(AppHistory, OnlyDeletionsOrNothingMeansNoHistoryYet) {
  // A list holding only deletions is treated the same as an empty list.
  for (const auto& output : {list({record("gone.txt", entry("1", "1700000000", "\"Mac-1\"", "null"))}), std::string("[]\n")}) {
    SCOPED_TRACE(output);
    app.alerts.clear();
    app.alertAnswers.push_back(press(0));
    openHistory(output);
    ASSERT_EQ(alertTitles(), std::vector<std::string>{"No file history yet"});
    EXPECT_EQ(lastAlert().text, "Versions will appear after the first upload.");
    // The "no history" alert is shown once busy has cleared, unlike the chooser.
    EXPECT_FALSE(lastAlert().busyWhenShown);
    expectSyncingAgain();
    // The new worker becomes the baseline for the next round. The wait for its "watch" line in the
    // log keeps the next round from starting before that worker has reached the engine.
    firstWorker = delegate->currentWorker()->processIdentifier();
    loop.waitUntil([&] { return testing_support::read_file(logPath()).find("watch " + std::to_string(firstWorker)) != std::string::npos; });
  }
}

TEST_F(AppHistory, AFailedOrUnreadableListIsShownAsIs) {
  struct Case {
    std::string output;
    int status;
  } cases[] = {
      {"Error: another Verrow process is using this folder\n", 1},
      {"{\"revision\":1}\n", 0},
      {"[[\"a\",{}], 3]\n", 0},
      {"[]\nextra\n", 0},
      {"", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    app.alerts.clear();
    app.alertAnswers.push_back(press(0));
    openHistory(c.output, c.status);
    ASSERT_EQ(alertTitles(), std::vector<std::string>{"Could not load history"});
    EXPECT_EQ(lastAlert().text, c.output);
    expectSyncingAgain();
    firstWorker = delegate->currentWorker()->processIdentifier();
    loop.waitUntil([&] { return testing_support::read_file(logPath()).find("watch " + std::to_string(firstWorker)) != std::string::npos; });
  }
}

TEST_F(AppHistory, CancelInTheChooserRestoresNothing) {
  app.alertAnswers.push_back(press(1));
  openHistory(list({record("a.txt", entry("1", "1700000000"))}));
  // Only the history command ran. Cancelling never calls restore.
  EXPECT_EQ(commands(), std::vector<std::string>{"history --config " + configPath().string()});
  expectSyncingAgain();
}

TEST_F(AppHistory, AFailedRestoreIsReportedAndSyncingResumes) {
  app.alertAnswers.push_back(press(0));
  app.alertAnswers.push_back(press(0));
  openHistory(list({record("a.txt", entry("1", "1700000000"))}), 0,
              {{"restore", Reply::folder("Error: revision not found\n", 1)}});
  finishRun();
  EXPECT_EQ(alertTitles(), (std::vector<std::string>{"Restore a file version", "Could not restore"}));
  EXPECT_EQ(lastAlert().text, "Error: revision not found\n");
  expectSyncingAgain();
}

TEST_F(AppHistory, APausedMacStaysPausedAfterTheDialog) {
  // Pausing first means the dialog's way out must not start a worker, and the status line stays
  // "Paused".
  delegate->togglePause();
  app.alertAnswers.push_back(press(0));
  openHistory("[]");
  EXPECT_TRUE(delegate->isPaused());
  EXPECT_EQ(delegate->currentWorker(), nullptr);
  EXPECT_EQ(bar.item->statusLine(), "Paused");
}

}  // namespace
}  // namespace apptest
