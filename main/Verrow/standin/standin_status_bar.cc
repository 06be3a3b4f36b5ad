// The stand-in's status item: the terminal shows what a menu bar would, as lines, and
// only when what it shows has changed. A step of the main queue may set the status line
// more than once (a failed start, then the poll's cut of the same text); what counts is
// what stands when the step is over, so the lines are printed after it.

#include <memory>

#include "standin.h"

namespace standin {

class StatusBar::Item : public platform::StatusItem,
                        public platform::StatusBarButton,
                        public std::enable_shared_from_this<Item> {
 public:
  Item(Terminal& terminal, platform::MainQueue& mainQueue) : terminal_(terminal), mainQueue_(mainQueue) {}

  platform::StatusBarButton* button() override { return this; }

  void setImage(platform::SymbolImage image) override {
    image_ = std::move(image);
    changed();
  }

  void setToolTip(std::string toolTip) override {
    toolTip_ = std::move(toolTip);
    changed();
  }

  void setMenu(platform::Menu menu) override {
    menu_ = std::move(menu);
    changed();
  }

  const platform::Menu& menu() const { return menu_; }

  // Prints what differs from what was printed last. The tooltip holds the whole text,
  // which the status line may show cut: it is printed when it says more.
  void show() {
    pending_ = false;
    const std::string status = menu_.items.empty() ? "" : menu_.items.front().title;
    if (image_.systemSymbolName != shownSymbol_) terminal_.print("Verrow icon: " + image_.systemSymbolName);
    if (status != shownStatus_) terminal_.print("Verrow: " + status);
    const std::string toolTip = toolTip_ == status ? "" : toolTip_;
    if (toolTip != shownToolTip_ && !toolTip.empty()) terminal_.print("Verrow tooltip: " + toolTip);
    shownSymbol_ = image_.systemSymbolName;
    shownStatus_ = status;
    shownToolTip_ = toolTip;
  }

 private:
  // Runs on the main thread, the only one that changes the item.
  void changed() {
    if (pending_) return;
    pending_ = true;
    std::weak_ptr<Item> weak = weak_from_this();
    mainQueue_.async([weak] {
      if (auto item = weak.lock(); item && item->pending_) item->show();
    });
  }

  Terminal& terminal_;
  platform::MainQueue& mainQueue_;
  bool pending_ = false;
  platform::SymbolImage image_;
  std::string toolTip_;
  platform::Menu menu_;
  std::string shownSymbol_;
  std::string shownStatus_;
  std::string shownToolTip_;
};

std::shared_ptr<platform::StatusItem> StatusBar::statusItem(double) {
  item_ = std::make_shared<Item>(terminal_, mainQueue_);
  return item_;
}

const platform::Menu* StatusBar::currentMenu() const { return item_ ? &item_->menu() : nullptr; }

void StatusBar::show() {
  if (item_) item_->show();
}

}  // namespace standin
