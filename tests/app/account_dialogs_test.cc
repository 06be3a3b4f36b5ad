// The account dialog, the shared account form with its checks, and creating users.

#include "app_fixture.h"

namespace apptest {
namespace {

using Type = ShownView::Type;

// A record with a username, a display name and password_set true, which leads to the
// change-password path.
constexpr const char* withPassword =
    R"({"id":"a1","username":"ann","display_name":"Ann Example","admin":false,"password_set":true})";
// A record with no username, a non-string display_name and no password_set. The dialog then falls
// back to the title "Your account" and offers "Set Up Sign-In…".
constexpr const char* withoutPassword = R"({"id":"owner","display_name":7,"admin":true})";

// Every test starts with a syncing worker and remembers its pid. Account commands take the folder
// lock, so the worker must stop first, and expectSyncingAgain checks that a different one is
// started afterwards.
class AppAccount : public AppFixture {
 protected:
  void SetUp() override {
    launchSyncing();
    firstWorker = delegate->currentWorker()->processIdentifier();
  }
  // Installs the replies, chooses the menu item and waits only for the first engine run it starts.
  // Tests that expect a second run call finishRun again.
  void open(const std::string& item, const std::map<std::string, Reply>& replies) {
    engine(replies);
    click(item);
    finishRun();
  }
  void expectSyncingAgain() {
    EXPECT_FALSE(delegate->isBusy());
    ASSERT_TRUE(workerRunning());
    // A different pid shows that the old worker was stopped and a new one launched, not that the
    // old one was left running.
    EXPECT_NE(delegate->currentWorker()->processIdentifier(), firstWorker);
  }
  // Each row of the form: its label and field, as (label text, field type, placeholder).
  struct Row {
    std::string label;
    Type type;
    std::optional<std::string> placeholder;
    std::string initial;
  };
  // Rows are stacked 58 points apart, with the first row at the top. With 4 rows the accessory is
  // 232 high; row 0's field sits at y=174 with its label at 205, and the last row's field at y=0
  // with its label at 31. Views alternate label then field, so index 1 is the first field.
  void expectForm(const ShownAlert& form, const std::vector<Row>& rows) {
    EXPECT_EQ(form.buttons, (std::vector<std::string>{"Continue", "Cancel"}));
    const double n = static_cast<double>(rows.size());
    EXPECT_EQ(form.accessoryFrame, (platform::Rect{0, 0, 420, 58 * n}));
    ASSERT_EQ(form.views.size(), 2 * rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      SCOPED_TRACE(rows[i].label);
      const double y = (n - 1 - static_cast<double>(i)) * 58;
      const auto& label = form.views[2 * i];
      const auto& field = form.views[2 * i + 1];
      EXPECT_EQ(label.type, Type::label);
      EXPECT_EQ(label.text, rows[i].label);
      EXPECT_EQ(label.frame, (platform::Rect{0, y + 31, 420, 20}));
      EXPECT_EQ(field.type, rows[i].type);
      EXPECT_EQ(field.placeholder, rows[i].placeholder);
      EXPECT_EQ(field.text, rows[i].initial);
      EXPECT_EQ(field.frame, (platform::Rect{0, y, 420, 28}));
    }
    EXPECT_EQ(form.firstResponder, 1u) << "the username field";
  }
  // Parses what the engine read on standard input. When that is not a JSON object the test fails
  // and an empty object is returned, so later lookups find nothing.
  app::JsonObject sent(const std::string& command) {
    auto document = app::parseJson(input(command));
    EXPECT_TRUE(document && document->object()) << input(command);
    return document && document->object() ? *document->object() : app::JsonObject{};
  }
  int firstWorker = 0;
};

TEST_F(AppAccount, ChangingThePasswordOfAnAccountThatHasOne) {
  // Answers are used in order: choose "Change Password…", fill the four fields, then acknowledge
  // the result alert.
  app.alertAnswers.push_back(press(0));
  app.alertAnswers.push_back(type({"ann2", "old password!", "new password!", "new password!"}));
  app.alertAnswers.push_back(press(0));
  open("Account…", {{"account-info", Reply::folder(std::string(withPassword) + "\n")},
                    {"account-password", Reply::folder(R"({"id":"a1"})" "\n")}});
  // open waited only for account-info; this waits for the account-password run that the form
  // started.
  finishRun();

  // calls()[0] is the first worker's `watch`, so the account commands are at indexes 1 and 2.
  EXPECT_EQ(calls()[1], "account-info --config " + configPath().string());
  ASSERT_EQ(app.alerts.size(), 3u);
  const auto& account = app.alerts[0];
  EXPECT_EQ(account.title, "Ann Example");
  EXPECT_EQ(account.text,
            "Username: ann\n\nYour files are private to this account. You can sign in on other Macs with your username and password.");
  EXPECT_EQ(account.buttons, (std::vector<std::string>{"Change Password…", "Done"}));
  // The account alert appears while the controller is still busy and its worker is already
  // stopped.
  EXPECT_TRUE(account.busyWhenShown);
  EXPECT_FALSE(account.workerWhenShown);

  const auto& form = app.alerts[1];
  EXPECT_EQ(form.title, "Change your password");
  EXPECT_EQ(form.text, "Use at least 12 characters. Your other devices will need to sign in again after this change.");
  expectForm(form, {{"Username", Type::field, "Username", "ann"},
                    {"Current password", Type::secureField, std::nullopt, ""},
                    {"Password", Type::secureField, std::nullopt, ""},
                    {"Confirm password", Type::secureField, std::nullopt, ""}});

  EXPECT_EQ(calls()[2], "account-password --config " + configPath().string());
  auto record = sent("account-password");
  // The confirm field is not sent. display_name goes out empty even though the record has one,
  // because this form has no name row.
  EXPECT_EQ(record.members.size(), 4u);
  EXPECT_EQ(*record.string("username"), "ann2");
  EXPECT_EQ(*record.string("display_name"), "");
  EXPECT_EQ(*record.string("current_password"), "old password!");
  EXPECT_EQ(*record.string("password"), "new password!");
  EXPECT_EQ(app.alerts[2].title, "Account updated");
  EXPECT_EQ(app.alerts[2].text, "Your sign-in details are ready.");
  // The result alert appears only after the run has finished.
  EXPECT_FALSE(app.alerts[2].busyWhenShown);
  expectSyncingAgain();

  ASSERT_TRUE(delegate->knownAccount());
  // The stored account stays the one read by account-info, so its username is "ann" and not the
  // "ann2" that was sent.
  EXPECT_EQ(*delegate->knownAccount()->string("username"), "ann") << "the record of account-info, not the update's";
  EXPECT_FALSE(hasMenuItem("Create User…")) << "the stored record says admin false";
}

TEST_F(AppAccount, SettingUpSignInForAnAccountWithoutOne) {
  app.alertAnswers.push_back(press(0));
  // Only three fields: this form has no current password row. The first answer replaces the
  // initial "owner" with an empty string.
  app.alertAnswers.push_back(type({"", "twelve chars", "twelve chars"}));
  app.alertAnswers.push_back(press(0));
  open("Account…", {{"account-info", Reply::folder(std::string(withoutPassword) + "\n")},
                    {"account-password", Reply::folder("Error: Current password is incorrect\n", 1)}});
  finishRun();
  ASSERT_EQ(app.alerts.size(), 3u);
  EXPECT_EQ(app.alerts[0].title, "Your account");
  EXPECT_EQ(app.alerts[0].text,
            "Username: \n\nYour files are private to this account. Set a username and password to sign in on additional Macs. Your current paired Macs will stay connected.");
  EXPECT_EQ(app.alerts[0].buttons, (std::vector<std::string>{"Set Up Sign-In…", "Done"}));
  EXPECT_EQ(app.alerts[1].title, "Set up your account");
  EXPECT_EQ(app.alerts[1].text, "Use at least 12 characters. Your existing paired Macs will remain connected.");
  expectForm(app.alerts[1], {{"Username", Type::field, "Username", "owner"},
                             {"Password", Type::secureField, std::nullopt, ""},
                             {"Confirm password", Type::secureField, std::nullopt, ""}});
  auto record = sent("account-password");
  EXPECT_EQ(*record.string("username"), "") << "typed over the initial text";
  // With no current password row, current_password is still sent, as an empty string.
  EXPECT_EQ(*record.string("current_password"), "");
  EXPECT_EQ(app.alerts[2].title, "Could not update account");
  EXPECT_EQ(app.alerts[2].text, "Error: Current password is incorrect\n");
  expectSyncingAgain();
}

TEST_F(AppAccount, TheRecordIsReadAfreshEachTime) {
  app.alertAnswers.push_back(press(0));
  app.alertAnswers.push_back(type({"owner", "a long password", "a long password"}));
  app.alertAnswers.push_back(press(0));
  open("Account…", {{"account-info", Reply::folder(std::string(withoutPassword) + "\n")},
                    {"account-password", Reply::folder("{}\n")}});
  finishRun();
  // Choosing "Done" on the second opening runs only account-info.
  app.alertAnswers.push_back(press(1));
  open("Account…", {{"account-info", Reply::folder(std::string(withPassword) + "\n")}});
  // The second opening shows the new record's button, so the record is read again on each opening
  // rather than kept.
  EXPECT_EQ(lastAlert().buttons[0], "Change Password…");
  expectSyncingAgain();
}

TEST_F(AppAccount, DoneEndsTheDialog) {
  app.alertAnswers.push_back(press(1));
  open("Account…", {{"account-info", Reply::folder(std::string(withPassword) + "\n")}});
  EXPECT_EQ(app.alerts.size(), 1u);
  // commands() leaves out the `watch` lines, so account-info is the only one-shot command that
  // ran.
  EXPECT_EQ(commands(), std::vector<std::string>{"account-info --config " + configPath().string()});
  expectSyncingAgain();
}

TEST_F(AppAccount, ALoadFailureIsShownAsIs) {
  struct Case {
    std::string output;
    int status;
  } cases[] = {{"Error: signed out\n", 1}, {"[1]\n", 0}, {"{\"id\":1} {}\n", 0}};
  for (const auto& item : {"Account…", "Create User…"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(item) + ": " + c.output);
      app.alerts.clear();
      app.alertAnswers.push_back(press(0));
      open(item, {{"account-info", Reply::folder(c.output, c.status)}});
      ASSERT_EQ(alertTitles(), std::vector<std::string>{"Could not load account"});
      EXPECT_EQ(lastAlert().text, c.output);
      expectSyncingAgain();
      // Waits until the new worker has logged its `watch` line, so the next case starts from a
      // worker that holds the lock, as SetUp did.
      firstWorker = delegate->currentWorker()->processIdentifier();
      loop.waitUntil([&] { return testing_support::read_file(logPath()).find("watch " + std::to_string(firstWorker)) != std::string::npos; });
    }
  }
}

TEST_F(AppAccount, TheFormChecksThePasswordsBeforeAnythingIsSent) {
  struct Case {
    std::string label;
    std::string password;
    std::string confirm;
    // When set, the form must refuse; when empty, it must return the typed values.
    std::optional<std::string> refusal;  // the check's alert title
  } cases[] = {
      {"both short and different", "short", "shorter", "Passwords differ"},
      {"different", "a long password", "a long passwore", "Passwords differ"},
      {"eleven bytes", "elevenbytes", "elevenbytes", "Use a longer password"},
      {"twelve bytes", "twelve bytes", "twelve bytes", std::nullopt},
      {"six two-byte characters", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
       "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", std::nullopt},
      {"canonically equivalent", "caf\xC3\xA9 au lait!", "cafe\xCC\x81 au lait!", std::nullopt},
  };
  // Mismatch is checked before length, so the short, differing pair gets "Passwords differ".
  // Length counts bytes: 11 bytes are refused, 12 pass, and six two-byte characters also make 12.
  // The canonically equivalent pair differs in bytes but is accepted as matching.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    app.alerts.clear();
    app.alertAnswers.push_back(type({"ann", c.password, c.confirm}));
    // A refusal shows a second alert that needs its own answer.
    if (c.refusal) app.alertAnswers.push_back(press(0));
    auto form = delegate->accountForm("Title", "Explanation", "ann", false, false);
    EXPECT_EQ(form.has_value(), !c.refusal);
    if (c.refusal) {
      ASSERT_EQ(app.alerts.size(), 2u);
      EXPECT_EQ(app.alerts[1].title, *c.refusal);
      EXPECT_EQ(app.alerts[1].text, *c.refusal == "Passwords differ" ? "Enter the same password in both fields."
                                                                     : "Use at least 12 characters.");
    } else {
      // The password is returned as typed in the first field, without normalization.
      EXPECT_EQ(form->password, c.password) << "exactly as typed";
    }
  }
}

TEST_F(AppAccount, AFailedCheckEndsTheWholeFlow) {
  app.alertAnswers.push_back(press(0));
  app.alertAnswers.push_back(type({"ann", "old password", "short", "short"}));
  app.alertAnswers.push_back(press(0));
  open("Account…", {{"account-info", Reply::folder(std::string(withPassword) + "\n")}});
  EXPECT_EQ(alertTitles(), (std::vector<std::string>{"Ann Example", "Change your password", "Use a longer password"}));
  // After the length refusal no account-password run happens, and syncing resumes.
  EXPECT_EQ(commands(), std::vector<std::string>{"account-info --config " + configPath().string()});
  expectSyncingAgain();
}

TEST_F(AppAccount, CancellingTheFormEndsTheFlow) {
  app.alertAnswers.push_back(press(0));
  // Answer 1 on the form is Cancel, which ends the flow before any engine command.
  app.alertAnswers.push_back(press(1));
  open("Account…", {{"account-info", Reply::folder(std::string(withPassword) + "\n")}});
  EXPECT_EQ(app.alerts.size(), 2u);
  EXPECT_EQ(commands(), std::vector<std::string>{"account-info --config " + configPath().string()});
  expectSyncingAgain();
}

TEST_F(AppAccount, AnAdministratorCreatesAUser) {
  // Create User opens the form directly after account-info with no account alert first, so the
  // first answer fills the form.
  app.alertAnswers.push_back(type({"bob", "Bob B.", "initial password", "initial password"}));
  app.alertAnswers.push_back(press(0));
  open("Create User…", {{"account-info", Reply::folder(R"({"username":"ann","admin":true})" "\n")},
                        {"account-create", Reply::folder(R"({"username":"bob"})" "\n")}});
  finishRun();
  ASSERT_EQ(app.alerts.size(), 2u);
  const auto& form = app.alerts[0];
  EXPECT_EQ(form.title, "Create a private user account");
  EXPECT_EQ(form.text,
            "This person gets an empty, private sync space. They can use the same account on their own Macs. Share their initial password privately.");
  EXPECT_TRUE(form.busyWhenShown);
  expectForm(form, {{"Username", Type::field, "Username", ""},
                    {"Name", Type::field, "Display name", ""},
                    {"Password", Type::secureField, std::nullopt, ""},
                    {"Confirm password", Type::secureField, std::nullopt, ""}});
  // Index 0 is `watch` and index 1 is account-info, so account-create is the third call.
  EXPECT_EQ(calls()[2], "account-create --config " + configPath().string());
  auto record = sent("account-create");
  EXPECT_EQ(*record.string("username"), "bob");
  EXPECT_EQ(*record.string("display_name"), "Bob B.");
  // The create form has no current password row, yet the field is sent as an empty string.
  EXPECT_EQ(*record.string("current_password"), "");
  EXPECT_EQ(*record.string("password"), "initial password");
  EXPECT_EQ(app.alerts[1].title, "Account created");
  EXPECT_EQ(app.alerts[1].text,
            "Give the user their username and initial password privately. Install this app on their Mac and choose Sign In. They can change their password in Account.");
  expectSyncingAgain();
  // Unlike the account dialog, a successful create leaves the known account unset.
  EXPECT_FALSE(delegate->knownAccount()) << "Create User does not store the record";
}

TEST_F(AppAccount, ACreationTheEngineRefusesIsShown) {
  app.alertAnswers.push_back(type({"bob", "", "initial password", "initial password"}));
  app.alertAnswers.push_back(press(0));
  open("Create User…", {{"account-info", Reply::folder(R"({"admin":true})" "\n")},
                        {"account-create", Reply::folder("Error: Administrator access required\n", 1)}});
  finishRun();
  EXPECT_EQ(lastAlert().title, "Could not create account");
  EXPECT_EQ(lastAlert().text, "Error: Administrator access required\n");
  expectSyncingAgain();
}

TEST_F(AppAccount, OnlyAnAdministratorGetsTheForm) {
  // Only a JSON boolean true grants access: false, a missing field and the string "true" are all
  // refused.
  for (const auto& account : {R"({"admin":false})", R"({"username":"ann"})", R"({"admin":"true"})"}) {
    SCOPED_TRACE(account);
    app.alerts.clear();
    app.alertAnswers.push_back(press(0));
    open("Create User…", {{"account-info", Reply::folder(std::string(account) + "\n")}});
    ASSERT_EQ(alertTitles(), std::vector<std::string>{"Administrator access needed"});
    EXPECT_EQ(lastAlert().text, "Ask your administrator to create the account.");
    // The refusal is shown after the run has finished, so the controller is not busy when it
    // appears.
    EXPECT_FALSE(lastAlert().busyWhenShown);
    expectSyncingAgain();
    firstWorker = delegate->currentWorker()->processIdentifier();
    loop.waitUntil([&] { return testing_support::read_file(logPath()).find("watch " + std::to_string(firstWorker)) != std::string::npos; });
  }
}

TEST_F(AppAccount, CancellingOrFailingTheCreateUserFormResumesSyncing) {
  struct Case {
    std::string label;
    TestApplication::AlertAnswer answer;
    std::vector<std::string> titles;
  } cases[] = {
      {"cancel", press(1), {"Create a private user account"}},
      {"short password", type({"bob", "", "short", "short"}), {"Create a private user account", "Use a longer password"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.label);
    app.alerts.clear();
    // Answers are moved into the queue, which is why the loop takes the cases by non-const
    // reference.
    app.alertAnswers.push_back(std::move(c.answer));
    if (c.titles.size() > 1) app.alertAnswers.push_back(press(0));
    open("Create User…", {{"account-info", Reply::folder(R"({"admin":true})" "\n")}});
    EXPECT_EQ(alertTitles(), c.titles);
    // The last one-shot command is still account-info, so no account-create ran in either case.
    EXPECT_EQ(commands().back(), "account-info --config " + configPath().string());
    expectSyncingAgain();
    firstWorker = delegate->currentWorker()->processIdentifier();
    loop.waitUntil([&] { return testing_support::read_file(logPath()).find("watch " + std::to_string(firstWorker)) != std::string::npos; });
  }
}

TEST_F(AppAccount, AFormThatCannotBeEncodedRunsNothing) {
  // The trailing 0xFF byte makes the username invalid UTF-8. Encoding the request fails before any
  // engine run, and the error names the field.
  app.alertAnswers.push_back(type({"bob\xFF", "", "initial password", "initial password"}));
  app.alertAnswers.push_back(press(0));
  open("Create User…", {{"account-info", Reply::folder(R"({"admin":true})" "\n")}});
  EXPECT_EQ(lastAlert().title, "Could not create account");
  EXPECT_EQ(lastAlert().text, "The text of \"username\" is not valid UTF-8 and cannot be written as JSON.");
  EXPECT_EQ(commands(), std::vector<std::string>{"account-info --config " + configPath().string()});
  expectSyncingAgain();
}

}  // namespace
}  // namespace apptest
