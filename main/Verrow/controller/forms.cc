// The form alert that the sign-in and account dialogs share: text fields in the alert's
// accessory view.

#include <memory>
#include <utility>

#include "app_delegate.h"

// Builds one text field per FormField in a view of the given size and shows them in a modal alert.
// It returns each field's final text in the order of `fields`, labels included, so callers read
// the results by position. Any response other than 0 yields null.
std::optional<std::vector<std::string>> AppDelegate::form(const std::string& title, const std::string& text,
                                                          std::vector<std::string> buttons, double width,
                                                          double height, const std::vector<FormField>& fields) {
  auto view = std::make_shared<platform::View>(platform::Rect{0, 0, width, height});
  std::vector<std::shared_ptr<platform::TextField>> made;
  std::shared_ptr<platform::TextField> focus;
  for (const auto& field : fields) {
    auto shown = std::make_shared<platform::TextField>(field.kind, field.frame);
    shown->placeholderString = field.placeholder;
    shown->stringValue = field.initial;
    // Initial focus goes to the first field that is not a label; if every field is a label, focus
    // stays null.
    if (!focus && field.kind != platform::TextField::Kind::label) focus = shown;
    view->addSubview(shown);
    made.push_back(std::move(shown));
  }

  bringToFront();
  platform::Alert alert;
  alert.messageText = title;
  alert.informativeText = text;
  alert.buttons = std::move(buttons);
  alert.accessoryView = view;
  alert.initialFirstResponder = focus;
  if (platform_.application.runModal(alert) != 0) return std::nullopt;
  std::vector<std::string> typed;
  for (const auto& field : made) typed.push_back(field->stringValue);
  return typed;
}
