#include "tesmo/index/batch_pipeline.h"

#include <algorithm>
#include <future>
#include <utility>
#include <vector>

#include "base/log.h"

namespace tesmo::index {

namespace {

constexpr std::string_view kTarget = "tesmo::drs::ingest";

}  // namespace

BatchPipeline::BatchPipeline(const solr::Solr& solr, unsigned in_flight, engine::CommitMode commit,
                             engine::IngestProgress* progress)
    : solr_(solr), in_flight_(std::max(in_flight, 1u)), commit_(commit), progress_(progress) {}

void BatchPipeline::retire_locked() {
  auto& requests = answers_->requests;
  while (!requests.empty() && requests.front()->outcome) {
    Request& request = *requests.front();
    if (*request.outcome) {
      if (request.counted) {
        sent_ += request.documents;
        if (progress_ != nullptr) {
          progress_->sent.fetch_add(request.documents, std::memory_order_relaxed);
        }
      }
    } else if (request.outcome->error().interrupted()) {
      interrupted_ = true;
    } else if (!update_error_) {
      update_error_ = engine::IngestError::insert_fail(std::move(request.outcome->error()));
    }
    requests.pop_front();
  }
}

bool BatchPipeline::send(std::string_view collection, std::string body, uint32_t documents,
                         bool counted) {
  if (failed()) return false;
  if (commit_ == engine::CommitMode::End) owed_.mark(collection);
  auto request = std::make_shared<Request>();
  request->documents = documents;
  request->counted = counted;
  {
    std::lock_guard<std::mutex> lock(answers_->mutex);
    answers_->requests.push_back(request);
    ++answers_->unanswered;
  }
  // The completion holds the shared state, not the pipeline: it may come
  // after the pipeline is gone.
  solr_.update_json_async(collection, std::move(body), commit_ == engine::CommitMode::Each,
                          [answers = answers_, request](tl::expected<void, solr::SolrError> outcome) {
                            {
                              std::lock_guard<std::mutex> lock(answers->mutex);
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

void BatchPipeline::wait_until_unanswered(std::size_t limit) {
  std::unique_lock<std::mutex> lock(answers_->mutex);
  answers_->arrived.wait(lock, [&] { return answers_->unanswered <= limit; });
  retire_locked();
}

bool BatchPipeline::failed() {
  std::lock_guard<std::mutex> lock(answers_->mutex);
  bool known = update_error_.has_value();
  for (const auto& request : answers_->requests) {
    if (request->outcome && !*request->outcome && !request->outcome->error().interrupted()) known = true;
  }
  retire_locked();
  return known;
}

void BatchPipeline::await_all() { wait_until_unanswered(0); }

void BatchPipeline::commit_owed() {
  // All at once, each awaited: a commit's answer comes when its searcher is
  // open, so the cores' waits overlap.
  const std::vector<std::string> cores = owed_.take();
  std::vector<std::future<tl::expected<void, solr::SolrError>>> answers;
  for (const std::string& core : cores) {
    TESMO_LOG(log::Level::Info, kTarget, "committing collection {}", core);
    answers.push_back(solr_.commit_async(core));
  }
  for (std::size_t i = 0; i < answers.size(); ++i) {
    auto outcome = answers[i].get();
    if (outcome) continue;
    if (outcome.error().interrupted()) {
      // What the commit would have made visible waits for the next commit
      // of the core (another dataset's, a later run's, Solr's own).
      TESMO_LOG(log::Level::Warn, kTarget, "the commit of collection {} was cut short by the stop: {}",
                cores[i], outcome.error().message());
      interrupted_ = true;
    } else if (!commit_error_) {
      commit_error_ = engine::IngestError::commit_fail(std::move(outcome.error()));
    }
  }
}

}  // namespace tesmo::index
