// The stand-in's status item: the terminal shows what a menu bar would, as lines,
// and only when it changes.

#include "standin.h"

namespace standin {

class StatusBar::Item : public platform::StatusItem, public platform::StatusBarButton {
 public:
  explicit Item(Terminal& terminal) : terminal_(terminal) {}

  platform::StatusBarButton* button() override { return this; }

  void setImage(platform::SymbolImage image) override {
    if (image.systemSymbolName != image_.systemSymbolName)
      terminal_.print("Verrow icon: " + image.systemSymbolName);
    image_ = std::move(image);
  }

  void setToolTip(std::string toolTip) override { toolTip_ = std::move(toolTip); }

  void setMenu(platform::Menu menu) override {
    std::string status = menu.items.empty() ? "" : menu.items.front().title;
    if (status != status_) terminal_.print("Verrow: " + status);
    status_ = std::move(status);
    menu_ = std::move(menu);
  }

  const platform::Menu& menu() const { return menu_; }

 private:
  Terminal& terminal_;
  platform::SymbolImage image_;
  std::string toolTip_;
  std::string status_;
  platform::Menu menu_;
};

std::shared_ptr<platform::StatusItem> StatusBar::statusItem(double) {
  item_ = std::make_shared<Item>(terminal_);
  return item_;
}

const platform::Menu* StatusBar::currentMenu() const { return item_ ? &item_->menu() : nullptr; }

}  // namespace standin
