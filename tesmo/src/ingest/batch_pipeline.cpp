#include "batch_pipeline.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "tesmo/log.h"

namespace tesmo::ingest {

namespace {

constexpr std::string_view kTarget = "tesmo::drs::ingest";
// How long the worker waits on one answer before it looks at the others
// again, when several requests are in flight.
constexpr std::chrono::milliseconds kAnswerPoll{1};

}  // namespace

BatchPipeline::BatchPipeline(const solr::Solr& solr, unsigned in_flight, CommitMode commit,
                             IngestProgress* progress)
    : solr_(solr), in_flight_(std::max(in_flight, 1u)), commit_(commit), progress_(progress) {}

BatchPipeline::~BatchPipeline() {
  // A request must not outlive the worker that reads its answer.
  for (Request& request : requests_) collect(request, true);
}

void BatchPipeline::collect(Request& request, bool wait) {
  if (request.outcome) return;
  if (!wait && request.answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    return;
  }
  request.outcome = request.answer.get();
}

void BatchPipeline::retire() {
  while (!requests_.empty() && requests_.front().outcome) {
    Request& request = requests_.front();
    if (*request.outcome) {
      if (request.counted) {
        sent_ += request.documents;
        if (progress_ != nullptr) {
          progress_->sent.fetch_add(request.documents, std::memory_order_relaxed);
        }
      }
    } else if (!update_error_) {
      update_error_ = IngestError::insert_fail(std::move(request.outcome->error()));
    }
    requests_.pop_front();
  }
}

bool BatchPipeline::send(std::string_view collection, std::string body, uint32_t documents,
                         bool counted) {
  if (failed()) return false;
  if (std::find(touched_.begin(), touched_.end(), collection) == touched_.end()) {
    touched_.emplace_back(collection);
  }
  Request request;
  request.answer = solr_.update_json_async(collection, std::move(body), commit_ == CommitMode::Each);
  request.documents = documents;
  request.counted = counted;
  requests_.push_back(std::move(request));
  wait_for_room();
  return true;
}

void BatchPipeline::wait_for_room() {
  // Whichever answer comes first frees a place: a batch that takes long (a
  // server that writes a segment while it handles it) does not hold back
  // the ones started after it, whose answers only wait to be accounted for
  // in starting order.
  for (;;) {
    Request* oldest = nullptr;
    std::size_t unanswered = 0;
    for (Request& request : requests_) {
      collect(request, false);
      if (request.outcome) continue;
      if (oldest == nullptr) oldest = &request;
      ++unanswered;
    }
    if (unanswered < in_flight_) break;
    if (unanswered == 1) {
      collect(*oldest, true);
    } else {
      oldest->answer.wait_for(kAnswerPoll);
    }
  }
  retire();
}

bool BatchPipeline::failed() {
  bool known = update_error_.has_value();
  for (Request& request : requests_) {
    collect(request, false);
    if (request.outcome && !*request.outcome) known = true;
  }
  retire();
  return known;
}

void BatchPipeline::await_all() {
  for (Request& request : requests_) collect(request, true);
  retire();
}

void BatchPipeline::commit_touched() {
  if (commit_ != CommitMode::End) return;
  std::vector<std::future<tl::expected<void, solr::SolrError>>> answers;
  answers.reserve(touched_.size());
  for (const std::string& collection : touched_) {
    TESMO_LOG(log::Level::Info, kTarget, "committing collection {}", collection);
    answers.push_back(solr_.commit_async(collection));
  }
  for (auto& answer : answers) {
    auto outcome = answer.get();
    if (!outcome && !commit_error_) {
      commit_error_ = IngestError::commit_fail(std::move(outcome.error()));
    }
  }
  touched_.clear();
}

std::vector<std::string> BatchPipeline::take_owed_commits() {
  std::vector<std::string> owed;
  if (commit_ == CommitMode::End) owed.swap(touched_);
  touched_.clear();
  return owed;
}

}  // namespace tesmo::ingest
