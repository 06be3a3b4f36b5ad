// The account dialog (show the account, set up or change the sign-in) and creating users.

#include <memory>
#include <utility>

#include "app_delegate.h"

namespace {

// Height of one row of the account form: a label above its field.
constexpr double rowHeight = 58;
// Width in points of the accessory view and of every label and field in it.
constexpr double formWidth = 420;
// Passwords shorter than this many UTF-8 bytes are refused before anything is sent.
constexpr std::size_t minimumPasswordBytes = 12;

// All four keys are always sent, with empty strings for rows the form did not show; an encoding
// failure comes back as the error, which finishFlow shows as the failure without running the
// engine.
std::expected<std::string, std::string> formJson(const AppDelegate::FormRecord& form) {
  return app::encodeJsonObject({{"username", form.username},
                                {"display_name", form.display_name},
                                {"current_password", form.current_password},
                                {"password", form.password}});
}

}  // namespace

// The rows are Username, then Name only when displayName is set, Current password only when
// currentPassword is set, then Password and Confirm password; the dialog runs modally and the
// checks run only after Continue.
std::optional<AppDelegate::FormRecord> AppDelegate::accountForm(const std::string& title,
                                                                const std::string& explanation,
                                                                const std::string& username,
                                                                bool currentPassword, bool displayName) {
  using Kind = platform::TextField::Kind;
  struct Row {
    std::string label;
    Kind kind;
    std::string initial;
    std::optional<std::string> placeholder;
  };
  // Only the username row starts filled in, with the name passed by the caller.
  std::vector<Row> rows{{"Username", Kind::plain, username, "Username"}};
  if (displayName) rows.push_back({"Name", Kind::plain, "", "Display name"});
  if (currentPassword) rows.push_back({"Current password", Kind::secure, "", std::nullopt});
  rows.push_back({"Password", Kind::secure, "", std::nullopt});
  rows.push_back({"Confirm password", Kind::secure, "", std::nullopt});

  // Each row is a label above its field, from the top down (y grows upward).
  const std::size_t n = rows.size();
  std::vector<FormField> fields;
  for (std::size_t i = 0; i < n; ++i) {
    // With four rows, row 0 sits at y = 174 and its label at 205, and the last row sits at y = 0:
    // the 20-point label starts 3 points above the 28-point field, so 51 of the 58 points are
    // used.
    const double y = static_cast<double>(n - 1 - i) * rowHeight;
    fields.push_back({Kind::label, {0, y + 31, formWidth, 20}, std::nullopt, rows[i].label});
    fields.push_back({rows[i].kind, {0, y, formWidth, 28}, rows[i].placeholder, rows[i].initial});
  }
  // The returned texts follow the fields' order, a label then its field, so the text of row i is
  // at index 2 * i + 1.
  auto typed = form(title, explanation, {"Continue", "Cancel"}, formWidth, rowHeight * static_cast<double>(n), fields);
  if (!typed) return std::nullopt;
  // A label that no row has gives an empty string, so the fields of a FormRecord for hidden rows
  // are empty.
  auto text = [&](const std::string& label) -> std::string {
    for (std::size_t i = 0; i < n; ++i)
      if (rows[i].label == label) return (*typed)[2 * i + 1];
    return "";
  };

  const std::string password = text("Password");
  // The two entries are compared for canonical equivalence, not byte for byte, so differently
  // composed spellings of the same characters count as a match.
  if (!platform::canonicallyEquivalent(password, text("Confirm password"))) {
    alert("Passwords differ", "Enter the same password in both fields.");
    return std::nullopt;
  }
  // The length is counted in UTF-8 bytes, not characters: six two-byte characters make 12 bytes
  // and pass.
  if (password.size() < minimumPasswordBytes) {
    alert("Use a longer password", "Use at least 12 characters.");
    return std::nullopt;
  }
  return FormRecord{text("Username"), text("Name"), text("Current password"), password};
}

// A nonzero status skips parsing; a failed parse or a root that is not an object also fails, and
// then the output is shown and the worker started again.
std::optional<app::JsonObject> AppDelegate::loadedAccount(std::int32_t status, const std::string& output) {
  std::optional<app::JsonValue> document = status == 0 ? app::parseJson(output) : std::nullopt;
  if (document && document->object()) return *document->object();
  alert("Could not load account", output);
  start();
  return std::nullopt;
}

void AppDelegate::showAccount() {
  // The worker is stopped first, and accountLoaded receives the result of account-info.
  stopAndRun("account-info", [this](std::int32_t status, std::string output) { accountLoaded(status, output); });
}

void AppDelegate::accountLoaded(std::int32_t status, const std::string& output) {
  auto record = loadedAccount(status, output);
  if (!record) return;
  account = *record;
  // busy is set from here on; every way out below goes through abandonFlow or finishFlow, which
  // clear it and start the worker again.
  busy = true;

  const bool* passwordFlag = record->boolean("password_set");
  // A missing or non-boolean password_set counts as false, so the set-up form is offered.
  const bool passwordSet = passwordFlag && *passwordFlag;
  const std::string* displayName = record->string("display_name");
  const std::string* username = record->string("username");

  platform::Alert shown;
  shown.messageText = displayName ? *displayName : "Your account";
  shown.informativeText = "Username: " + (username ? *username : std::string()) + "\n\n" +
                          "Your files are private to this account. " +
                          (passwordSet ? "You can sign in on other Macs with your username and password."
                                       : "Set a username and password to sign in on additional Macs. Your current paired Macs will stay connected.");
  shown.buttons = {passwordSet ? "Change Password…" : "Set Up Sign-In…", "Done"};
  bringToFront();
  // Only the first button (set up or change) continues; Done, or any other return, abandons the
  // flow.
  if (platform_.application.runModal(shown) != 0) return abandonFlow();

  // The username field starts with the account's username, or "owner" when the record has none.
  auto form = passwordSet
                  ? accountForm("Change your password",
                                "Use at least 12 characters. Your other devices will need to sign in again after this change.",
                                username ? *username : "owner", true, false)
                  : accountForm("Set up your account",
                                "Use at least 12 characters. Your existing paired Macs will remain connected.",
                                username ? *username : "owner", false, false);
  if (!form) return abandonFlow();
  finishFlow({"account-password", "--config", config().string()}, formJson(*form),
             {"Account updated", "Your sign-in details are ready.", "Could not update account", true});
}

void AppDelegate::createUser() {
  stopAndRun("account-info", [this](std::int32_t status, std::string output) { createUserLoaded(status, output); });
}

void AppDelegate::createUserLoaded(std::int32_t status, const std::string& output) {
  auto record = loadedAccount(status, output);
  if (!record) return;
  const bool* admin = record->boolean("admin");
  // A missing admin flag counts as not an administrator; busy has not been set yet, so start()
  // alone restores the worker.
  if (!(admin && *admin)) {
    alert("Administrator access needed", "Ask your administrator to create the account.");
    start();
    return;
  }

  busy = true;
  auto form = accountForm("Create a private user account",
                          "This person gets an empty, private sync space. They can use the same account on their own Macs. Share their initial password privately.",
                          "", false, true);
  // Cancelling or a failed check ends the flow without running account-create.
  if (!form) return abandonFlow();
  finishFlow({"account-create", "--config", config().string()}, formJson(*form),
             {"Account created",
              "Give the user their username and initial password privately. Install this app on their Mac and choose Sign In. They can change their password in Account.",
              "Could not create account", true});
}
