/*
 * Publishes one process-wide view by release store and acquire load, null until one is registered.
 */
#include "ixo/hostrequest/MultiIssueView.h"

#include <atomic>

namespace {

std::atomic<MultiIssueView*> gView{nullptr};

} // namespace

MultiIssueView* MultiIssueView::registered() { return gView.load(std::memory_order_acquire); }

void MultiIssueView::registerView(MultiIssueView* view) { gView.store(view, std::memory_order_release); }
