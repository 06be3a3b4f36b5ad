#include "client/decision.h"

namespace client {

Action decide(const std::optional<model::Content>& local, const model::Entry* remote, const model::Entry* base) {
  const std::optional<model::Content> none;
  const std::optional<model::Content>& remote_content = remote ? remote->content : none;
  const std::optional<model::Content>& base_content = base ? base->content : none;
  bool same = local == base_content;

  if (local == remote_content) return Action::record;
  if (remote && base) {
    bool kept_base = remote->revision == base->revision && remote_content == base_content;
    if (same) return Action::download;  // the server cannot have kept the base: L differs from R
    if (kept_base) return Action::upload;
    return local ? Action::conflict : Action::download;
  }
  if (remote) return local ? Action::conflict : Action::download;
  if (!base) return Action::upload;  // L is present: the first rule took the case without it
  return same ? Action::history_disappeared : Action::conflict;
}

}  // namespace client
