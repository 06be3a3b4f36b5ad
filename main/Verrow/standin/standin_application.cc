// The stand-in's application: the event loop, the menu on Enter, and alerts and
// panels as prompts in the terminal.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "exists_posix.h"
#include "standin.h"

namespace standin {

namespace {

// "~" and "~/…" name the home folder; other relative paths are taken from `base`.
std::filesystem::path expand(const std::string& typed, const std::filesystem::path& base) {
  std::filesystem::path path;
  const char* home = std::getenv("HOME");
  // Only "~" alone or a "~/" prefix is expanded; "~name" stays a relative name, and so does "~"
  // when HOME is unset.
  if (home && (typed == "~" || typed.starts_with("~/"))) {
    path = std::filesystem::path(home) / typed.substr(std::min<std::size_t>(typed.size(), 2));
  } else {
    path = typed;
  }
  // For example, "docs/../a.txt" from base /srv becomes /srv/a.txt; normalizing is purely textual,
  // so symbolic links are not resolved.
  if (path.is_relative()) path = base / path;
  return path.lexically_normal();
}

std::filesystem::path currentFolder() {
  std::error_code ec;
  auto here = std::filesystem::current_path(ec);
  // A working folder that cannot be found, for example one that has been removed, is replaced by
  // "/".
  return ec ? std::filesystem::path("/") : here;
}

// The editable fields, labels and pop-up buttons of a view, from the top down.
void collect(const std::shared_ptr<platform::View>& view, std::vector<std::shared_ptr<platform::View>>& into) {
  // Labels are text fields too, so they are collected here; every view is walked depth-first for
  // its subviews.
  if (dynamic_cast<platform::TextField*>(view.get()) || dynamic_cast<platform::PopUpButton*>(view.get()))
    into.push_back(view);
  for (const auto& sub : view->subviews) collect(sub, into);
}

// A number from 1 to `count` typed by the user, as an index; `fallback` for an empty line.
std::optional<std::size_t> choice(const std::string& typed, std::size_t count, std::size_t fallback) {
  if (typed.empty()) return fallback;
  char* end = nullptr;
  long n = std::strtol(typed.c_str(), &end, 10);
  // The whole line must be the number: "2x" and "0" are refused, and with 3 choices "3" gives
  // index 2 while "4" gives nothing; an overflowing number exceeds `count`.
  if (*end != '\0' || n < 1 || static_cast<std::size_t>(n) > count) return std::nullopt;
  return static_cast<std::size_t>(n - 1);
}

}  // namespace

Application::Application(Terminal& terminal, EventLoop& loop, StatusBar& statusBar, TerminationSignals& signals,
                         std::vector<std::string> arguments, std::filesystem::path lockFolder)
    : terminal_(terminal),
      loop_(loop),
      statusBar_(statusBar),
      signals_(signals),
      arguments_(std::move(arguments)),
      lockFolder_(std::move(lockFolder)) {
  // Arguments that are not options are files opened with the app. One that cannot be
  // made absolute (an empty one, or a relative one in a working folder that is gone) is
  // not opened; the app says so and starts all the same.
  for (std::size_t i = 1; i < arguments_.size(); ++i) {
    const std::string& argument = arguments_[i];
    // Index 0 is the program; anything starting with "--" is an option.
    if (argument.starts_with("--")) continue;
    std::error_code ec;
    // `absolute` does not check that the file exists, so a missing file is still handed to the
    // delegate.
    auto path = std::filesystem::absolute(argument, ec);
    if (ec) {
      unresolvedFiles_.push_back("Verrow cannot open \"" + argument + "\": " + ec.message());
    } else {
      openedFiles_.push_back(std::move(path));
    }
  }
}

void Application::setDelegate(std::weak_ptr<platform::ApplicationDelegate> delegate) {
  delegate_ = std::move(delegate);
}

// A terminal app has no Dock icon to hide.
void Application::setActivationPolicy(platform::ActivationPolicy) {}

void Application::run() {
  auto delegate = delegate_.lock();
  if (delegate) {
    // A second copy ends during the launch, before it says how to use it.
    delegate->applicationDidFinishLaunching();
    terminal_.print("Verrow runs in this terminal. Press Enter for its menu.");
    // Exchanging empties the list, so each message is printed once.
    for (const auto& unresolved : std::exchange(unresolvedFiles_, {})) terminal_.print(unresolved);
    if (!openedFiles_.empty()) delegate->application(*this, std::exchange(openedFiles_, {}));
  }
  loop_.run(
      [this] {
        // Any line, even an empty one, opens the menu; end of input, or a termination signal
        // during the read, returns false and the loop stops watching standard input.
        if (!terminal_.readLine("")) return false;
        showMenu();
        return true;
      },
      signals_, [this] { terminate(); });
}

// The terminal is the only window there is.
void Application::activate(bool) {}

void Application::terminate() {
  auto delegate = delegate_.lock();
  // Without a delegate the app ends at once; any reply but terminateNow keeps it running.
  if (delegate && delegate->applicationShouldTerminate(*this) != platform::TerminateReply::terminateNow) return;
  // Files are still here only if the launch ended before they were handed to the delegate, as it
  // does for a second copy.
  for (const auto& file : openedFiles_) terminal_.print(file.string() + " was not handed over to the Verrow that is running.");
  // `_Exit` neither flushes stdio nor runs exit handlers, so every output stream is flushed first.
  std::fflush(nullptr);
  // Ends at once, as the toolkit does: a command that may still run on a background
  // thread is not waited for.
  std::_Exit(0);
}

void Application::showMenu() {
  const platform::Menu* menu = statusBar_.currentMenu();
  if (!menu) return;
  std::vector<const platform::MenuItem*> choices;
  for (const auto& entry : menu->items) {
    if (entry.isSeparator) {
      terminal_.print("   ──────────");
      continue;
    }
    std::string title = (entry.checked ? "✓ " : "") + entry.title;
    // Only enabled items with an action get a number, counted among themselves, so separators and
    // disabled items take none.
    if (entry.isEnabled && entry.action) {
      choices.push_back(&entry);
      std::string number = std::to_string(choices.size());
      // Numbers are right-aligned in three columns: "1" gets two spaces, "12" one; from three
      // digits on there is one space.
      terminal_.print(std::string(3 - std::min<std::size_t>(number.size(), 2), ' ') + number + "  " + title);
    } else {
      // Five spaces line these titles up with the numbered ones; "(unavailable)" marks disabled
      // items that have an action, and items without one are plain text.
      terminal_.print("     " + title + (entry.action ? "  (unavailable)" : ""));
    }
  }
  auto typed = terminal_.readLine("Choose an item (Enter to close): ");
  if (!typed || typed->empty()) return;
  auto index = choice(*typed, choices.size(), 0);
  if (!index) {
    terminal_.print("No such item.");
    return;
  }
  const platform::MenuItem& chosen = *choices[*index];
  // If the target is gone, the choice does nothing.
  if (auto target = chosen.target.lock()) target->perform(*chosen.action);
}

platform::ModalResponse Application::runModal(platform::Alert& alert) {
  // Pending status changes are printed before the alert takes the terminal.
  statusBar_.show();
  // The answer when input ends or a signal comes mid-alert is the last button, or 0 with none:
  // with OK and Cancel it is 1.
  const std::size_t last = alert.buttons.empty() ? 0 : alert.buttons.size() - 1;
  terminal_.print("");
  terminal_.print("== " + alert.messageText + " ==");
  if (!alert.informativeText.empty()) terminal_.printText(alert.informativeText);

  if (alert.accessoryView) {
    std::vector<std::shared_ptr<platform::View>> views;
    collect(alert.accessoryView, views);
    // Views with a larger y come first, taking y to grow upward; the stable sort keeps tree order
    // among equal y.
    std::stable_sort(views.begin(), views.end(), [](const auto& a, const auto& b) { return a->frame.y > b->frame.y; });
    std::optional<std::string> label;
    for (const auto& view : views) {
      if (auto* popUp = dynamic_cast<platform::PopUpButton*>(view.get())) {
        for (std::size_t i = 0; i < popUp->itemTitles.size(); ++i)
          terminal_.print((i == popUp->indexOfSelectedItem ? " * " : "   ") + std::to_string(i + 1) + ") " +
                          popUp->itemTitles[i]);
        for (;;) {
          // The default is the current selection, shown from 1; an empty line keeps it, and a bad
          // number asks again.
          auto typed = terminal_.readLine("Choose [" + std::to_string(popUp->indexOfSelectedItem + 1) + "]: ");
          if (!typed) return last;
          if (auto index = choice(*typed, popUp->itemTitles.size(), popUp->indexOfSelectedItem)) {
            popUp->indexOfSelectedItem = *index;
            break;
          }
        }
        continue;
      }
      // Only text fields remain here, since `collect` gathers nothing else and pop-ups were
      // handled above.
      auto* field = static_cast<platform::TextField*>(view.get());
      if (field->kind == platform::TextField::Kind::label) {
        label = field->stringValue;
        continue;
      }
      // A label names only the next editable field after it, then is dropped.
      std::string name = label ? *label : field->placeholderString.value_or("Text");
      label.reset();
      // Only plain fields show their value as a default; secure fields never show it.
      std::string shown = field->kind == platform::TextField::Kind::plain && !field->stringValue.empty()
                              ? " [" + field->stringValue + "]"
                              : "";
      auto typed = terminal_.readLine(name + shown + ": ", field->kind == platform::TextField::Kind::secure);
      if (!typed) return last;
      // An empty line keeps a shown default; where none is shown, as for a secure field, it sets
      // the value to empty.
      if (!typed->empty() || shown.empty()) field->stringValue = *typed;
    }
  }

  if (alert.buttons.empty()) {
    // With no buttons the answer is 0, even when input ends.
    terminal_.readLine("Press Enter to continue. ");
    return 0;
  }
  std::string buttons;
  for (std::size_t i = 0; i < alert.buttons.size(); ++i)
    buttons += "  " + std::to_string(i + 1) + ") " + alert.buttons[i];
  terminal_.print(buttons);
  for (;;) {
    auto typed = terminal_.readLine("Choose [1]: ");
    if (!typed) return last;
    // An empty line picks the first button; anything invalid asks again.
    if (auto index = choice(*typed, alert.buttons.size(), 0)) return *index;
  }
}

platform::PanelResponse Application::runModal(platform::OpenPanel& panel) {
  statusBar_.show();
  terminal_.print("");
  terminal_.print("== " + panel.title + " ==");
  if (!panel.message.empty()) terminal_.print(panel.message);
  const bool folders = panel.canChooseDirectories, files = panel.canChooseFiles;
  // Neither flag set also reads "file or folder".
  const std::string kind = folders && !files ? "folder" : files && !folders ? "file" : "file or folder";
  // Relative paths start at the panel's folder, else at the working folder.
  const std::filesystem::path base = panel.directoryURL.value_or(currentFolder());
  for (;;) {
    auto typed = terminal_.readLine("Path of the " + kind + " (Enter to cancel): ");
    if (!typed || typed->empty()) return platform::PanelResponse::cancel;
    auto path = expand(*typed, base);
    std::error_code ec;
    if (platform::existsFollowed(path)) {
      bool isFolder = std::filesystem::is_directory(path, ec);
      if (isFolder && !folders) {
        terminal_.print("That is a folder; choose a file.");
        continue;
      }
      if (!isFolder && !files) {
        terminal_.print("That is not a folder.");
        continue;
      }
    } else if (folders && panel.canCreateDirectories && terminal_.confirm("Create the folder " + path.string() + "?")) {
      if (!std::filesystem::create_directories(path, ec) && ec) {
        terminal_.print("Could not create it: " + ec.message());
        continue;
      }
    } else {
      terminal_.print("Nothing is at " + path.string() + ".");
      continue;
    }
    panel.urls = {path};
    return platform::PanelResponse::ok;
  }
}

platform::PanelResponse Application::runModal(platform::SavePanel& panel) {
  statusBar_.show();
  terminal_.print("");
  terminal_.print("== " + panel.title + " ==");
  if (!panel.message.empty()) terminal_.print(panel.message);
  for (;;) {
    auto typed = terminal_.readLine("Folder or file to save \"" + panel.nameFieldStringValue +
                                    "\" as (Enter to cancel): ");
    if (!typed || typed->empty()) return platform::PanelResponse::cancel;
    // The save panel always starts from the working folder, not from the panel's folder.
    auto path = expand(*typed, currentFolder());
    std::error_code ec;
    // Naming a folder saves the suggested name inside it: "~/Documents" with "a.txt" gives
    // $HOME/Documents/a.txt.
    if (std::filesystem::is_directory(path, ec)) path /= panel.nameFieldStringValue;
    // Declining to replace asks for another path rather than cancelling.
    if (platform::existsFollowed(path) && !terminal_.confirm(path.string() + " already exists. Replace it?"))
      continue;
    panel.url = path;
    return platform::PanelResponse::ok;
  }
}

std::vector<int> Application::runningApplications(const std::string& bundleIdentifier) {
  const int self = processIdentifier();
  // The lock is made once and kept by the application, so a lock taken here stays held; later
  // calls reuse it.
  if (!instanceLock_) instanceLock_ = std::make_unique<InstanceLock>(lockFolder_ / (bundleIdentifier + ".lock"));
  auto running = instanceLock_->runningCopies(self);
  if (running) return *running;
  // Without a lock that can be trusted this copy runs as the only one.
  terminal_.print("Verrow cannot tell whether another copy runs: " + running.error().localizedDescription);
  return {self};
}

int Application::processIdentifier() { return static_cast<int>(::getpid()); }

std::vector<std::string> Application::arguments() { return arguments_; }

}  // namespace standin
