#include "tesmo/index/batch_sender.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace tesmo::index {

BatchSender::BatchSender(const solr::Solr& solr, unsigned in_flight, CommitMode commit,
                         std::atomic<uint64_t>* progress_sent)
    : solr_(solr), in_flight_(std::max(in_flight, 1u)), commit_(commit), progress_sent_(progress_sent) {}

void BatchSender::retire_locked() {
  auto& requests = answers_->requests;
  while (!requests.empty() && requests.front()->outcome) {
    Request& request = *requests.front();
    if (*request.outcome) {
      if (request.counted) {
        sent_ += request.documents;
        if (progress_sent_ != nullptr) {
          progress_sent_->fetch_add(request.documents, std::memory_order_relaxed);
        }
      }
    } else if (request.outcome->error().interrupted()) {
      interrupted_ = true;
    } else if (!update_error_) {
      update_error_ = IndexError::insert_fail(std::move(request.outcome->error()));
    }
    requests.pop_front();
  }
}

bool BatchSender::send(std::string_view collection, std::string body, uint32_t documents,
                         bool counted) {
  if (failed()) return false;
  if (commit_ == CommitMode::End) owed_.mark(collection);
  auto request = std::make_shared<Request>();
  request->documents = documents;
  request->counted = counted;
  {
    std::lock_guard<std::mutex> lock(answers_->requests_mutex);
    answers_->requests.push_back(request);
    ++answers_->unanswered;
  }
  // The completion holds the shared state, not the sender: it may come
  // after the sender is gone.
  solr_.update_json_async(collection, std::move(body), commit_ == CommitMode::Each,
                          [answers = answers_, request](tl::expected<void, solr::SolrError> outcome) {
                            {
                              std::lock_guard<std::mutex> lock(answers->requests_mutex);
                              request->outcome = std::move(outcome);
                              --answers->unanswered;
                            }
                            answers->arrived.notify_all();
                          });
  // Whichever answer comes first frees a place: a batch that takes long (a
  // server that writes a segment while it handles it) does not hold back
  // the ones started after it, whose answers only wait to be accounted for
  // in starting order.
  wait_until_unanswered(in_flight_ - 1);
  return true;
}

void BatchSender::wait_until_unanswered(std::size_t limit) {
  std::unique_lock<std::mutex> lock(answers_->requests_mutex);
  answers_->arrived.wait(lock, [&] { return answers_->unanswered <= limit; });
  retire_locked();
}

bool BatchSender::failed() {
  std::lock_guard<std::mutex> lock(answers_->requests_mutex);
  bool known = update_error_.has_value();
  for (const auto& request : answers_->requests) {
    if (request->outcome && !*request->outcome && !request->outcome->error().interrupted()) known = true;
  }
  retire_locked();
  return known;
}

void BatchSender::await_all() { wait_until_unanswered(0); }

void BatchSender::commit_owed() {
  auto committed = owed_.commit_all(solr_);
  if (committed) return;
  if (committed.error().interrupted()) {
    interrupted_ = true;
  } else if (!commit_error_) {
    commit_error_ = std::move(committed.error());
  }
}

}  // namespace tesmo::index
