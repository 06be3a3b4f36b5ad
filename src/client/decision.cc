#include "client/decision.h"

namespace client {

Decision decide(const std::optional<model::Content>& local, const model::Entry* remote, const model::Entry* base) {
  const std::optional<model::Content> none;
  const std::optional<model::Content>& remote_content = remote ? remote->content : none;
  const std::optional<model::Content>& base_content = base ? base->content : none;
  bool same = local == base_content;

  if (local == remote_content) return {1, Action::record};
  if (remote && base) {
    bool same_revision = remote->revision == base->revision;
    if (same) return same_revision ? Decision{2, Action::nothing} : Decision{3, Action::download};
    if (same_revision) return {4, Action::upload};
    return local ? Decision{6, Action::conflict} : Decision{5, Action::download};
  }
  if (remote) return local ? Decision{8, Action::conflict} : Decision{7, Action::download};
  if (!base) return {9, Action::upload};  // L is present: row 1 took the case without it
  return same ? Decision{10, Action::history_disappeared} : Decision{11, Action::conflict};
}

}  // namespace client
