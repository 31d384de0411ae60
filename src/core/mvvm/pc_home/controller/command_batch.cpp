/*
 * Runs one list of commands against a list of machines through a worker, and turns the worker's
 * messages into success and failure lists or into replies for the page. run() turns away empty
 * input, reads the web login, builds the payload and starts the worker. From then on control comes
 * in through onMessage(), which passes results to one of two parsers until "done" or "error"
 * arrives. Finishing paths meet in end(), whose flag also silences later messages. The worker's
 * callback shares ownership of the batch, so the page may be gone by then and is reached only
 * behind pageAlive().
 */
#include "core/mvvm/pc_home/controller/command_batch.h"

#include <fmt/format.h>

#include "core/mvvm/pc_home/controller/pc_home_backend.h"
#include "core/platform/bounded_json.h"
#include "core/platform/clock.h"
#include "core/utils/command/command_text.h"
#include "core/utils/hi_constant.h"
#include "core/utils/log/logger.h"
#include "core/utils/log/stack_trace.h"

namespace quelt {

namespace {

// parseResult compares the whole reply with these two texts; any other reply, an empty one
// included, goes to the successes.
constexpr const char* kNoAnswer = "未响应";
constexpr const char* kFailed = "失败";

// For log lines only: strings go in without quotes and other items as JSON, so ["a", 1] reads [a,
// 1].
std::string listText(const Message& list) {
  std::string out = "[";
  bool first = true;
  for (const auto& item : list) {
    if (!first) out += ", ";
    first = false;
    out += item.is_string() ? item.get<std::string>() : item.dump();
  }
  return out + "]";
}

// One result entry: the JSON text of {"key": IP, "value": reply}.
std::pair<std::string, std::string> decodeEntry(const Message& item) {
  // Malformed entries throw types derived from std::exception, which both parsers catch; each
  // keeps the entries decoded before the bad one.
  if (!item.is_string()) throw std::invalid_argument("a result entry is not a text");
  const auto pair = parseBoundedOrderedJson(item.get<std::string>());
  if (!pair.is_object()) throw std::invalid_argument("a result entry is not a JSON map");
  const auto key = pair.find("key");
  const auto value = pair.find("value");
  if (key == pair.end() || !key->is_string()) throw std::invalid_argument("a result entry has no text key");
  std::string reply;
  // A missing or null value leaves the reply empty, while a non-text value is kept as its JSON
  // text, so 5 becomes "5".
  if (value != pair.end() && value->is_string())
    reply = value->get<std::string>();
  else if (value != pair.end() && !value->is_null())
    reply = value->dump();
  return {key->get<std::string>(), reply};
}

}  // namespace

CommandBatch::CommandBatch(CommandBatchRequest request, CommandBatchPage* page, CancelToken pageLife)
    : _request(std::move(request)), _page(page), _pageLife(std::move(pageLife)) {}

Task<DeviceAccount> CommandBatch::loadAntminerHttpCredentials(std::shared_ptr<PcHomeBackend> backend,
                                                             std::string placeId, DeviceAccount defaultAccount) {
  if (placeId.empty()) co_return defaultAccount;
  DeviceAccount login = defaultAccount;
  std::string failure;
  try {
    auto read = backend->getLoginCredentialsByPlace("2", placeId);
    const auto stored = co_await read;
    if (stored.username && !stored.username->empty()) login.username = *stored.username;
    if (stored.password && !stored.password->empty()) login.password = *stored.password;
    co_return login;
  } catch (const std::exception& e) {
    // A failed read falls through to the default account as a whole, so the batch still goes out.
    failure = e.what();
  }
  logger().info("[antminer-http] 读取登录凭据失败，使用默认账号: " + failure);
  co_return defaultAccount;
}

std::vector<ScanIpModel> CommandBatch::enrichAntminerHttpCredentials(std::vector<ScanIpModel> machines,
                                                                    const DeviceAccount& login) {
  for (auto& m : machines) {
    if (!HiConstant::isAntminer(m.machineType)) continue;
    m.httpUsername = login.username;
    m.httpPassword = login.password;
  }
  return machines;
}

Task<void> CommandBatch::run(CommandBatchRequest request, CommandBatchStart start, CommandBatchPage* page,
                             CancelToken pageLife) {
  // Shared from the start because the message callback below must keep the batch alive after this
  // coroutine has returned; r refers into it.
  auto batch = std::make_shared<CommandBatch>(std::move(request), page, std::move(pageLife));
  auto& r = batch->_request;
  // Even a refused batch goes through end(), so the busy page closes and onAllComplete runs. The
  // free-text page gets no alert.
  if (r.cmdList.empty()) {
    if (!r.updateCommandSheet && batch->pageAlive()) batch->_page->batchAlert("错误", "指令为空");
    logger().info("错误: 指令为空 cmdList = " + maskCommandList(r.cmdList));
    batch->end();
    co_return;
  }
  if (r.machines.empty()) {
    logger().info("[command-batch] 机器列表为空，跳过");
    batch->end();
    co_return;
  }
  // Kept on the batch as well as in the payload, since the "done" log falls back to it when the
  // message names no worker count.
  batch->_workerCount = CommandIsolatePayload::defaultWorkerCount(r.machines.size());

  // Covers everything from the login read to the worker start, so an exception in between still
  // ends the batch instead of leaving the busy page open.
  try {
    // One read of the web login for the whole batch.
    auto loading = loadAntminerHttpCredentials(start.backend, start.placeId, start.defaultAccount);
    const auto login = co_await std::move(loading);
    CommandIsolatePayload payload;
    // The login is written into a copy of the machine list; the request's own records keep what
    // they held.
    for (const auto& m : enrichAntminerHttpCredentials(r.machines, login))
      payload.machines.push_back(commandMachineToPayload(m));
    payload.cmdList = r.cmdList;
    payload.workerCount = batch->_workerCount;
    payload.executionMode = r.executionMode;
    payload.useDefaultMachineGateway = start.useDefaultMachineGateway;
    payload.threadDelayMs = start.threadDelayMs;

    batch->_startMs = Clock::current().nowMs();
    logger().info(fmt::format("[command-batch] start machines={} workers={} mode={} cmdList={}", r.machines.size(),
                              batch->_workerCount, r.executionMode, maskCommandList(r.cmdList)));
    auto hooks = start.hooks;
    hooks.defaultAccount = start.defaultAccount;
    // The worker's messages hold the batch until its end.
    WorkerHandle::OnMessage onMessage = [batch](const Message& msg) { batch->onMessage(msg); };
    batch->_worker = start.startWorker ? start.startWorker(payload.toJson(), onMessage, hooks)
                                       : startCommandIsolate(payload.toJson(), onMessage, hooks);
    // Turns a null handle into an exception so that it takes the same logging and ending path as a
    // start that throws.
    if (!batch->_worker) throw std::runtime_error("the command worker did not start");
  } catch (const std::exception& e) {
    logger().error(std::string("[command-batch] 启动失败: ") + e.what() + "\n" + stackTraceText());
    batch->end();
  }
}

// Messages after the end, without a text type or of an unknown type are ignored. Results may come
// in several messages before the closing one, so the counts build up across calls.
void CommandBatch::onMessage(const Message& msg) {
  if (_ended || !msg.is_object()) return;
  const auto type = msg.find("type");
  if (type == msg.end() || !type->is_string()) return;
  const auto& t = type->get_ref<const std::string&>();
  if (t == "result") {
    const auto results = msg.find("results");
    if (results == msg.end() || !results->is_array()) return;
    if (_request.updateCommandSheet)
      parseCommandAndSave(*results);
    else
      parseResult(*results);
  } else if (t == "done") {
    // Without a time from the worker the batch's own clock serves: started at 1000 and now 3500
    // logs 2500.
    const auto elapsed = msg.find("elapsedMs");
    const auto workers = msg.find("workers");
    logger().info(fmt::format(
        "[command-batch] done elapsedMs={} workers={}",
        elapsed != msg.end() && !elapsed->is_null() ? elapsed->dump() : std::to_string(Clock::current().nowMs() - _startMs),
        workers != msg.end() && !workers->is_null() ? workers->dump() : std::to_string(_workerCount)));
    // Must come before end(), which closes the busy page and runs onAllComplete. The lists hold
    // what parseResult gathered; a free-text batch fills neither, so it shows no summary.
    if (_request.showSnackBar && !_request.updateCommandSheet && pageAlive())
      _page->batchSummary(_successes, _failures, _request.startedBy);
    end();
  } else if (t == "error") {
    // Ends without a summary, even if earlier results were already counted.
    const auto error = msg.find("error");
    const auto stack = msg.find("stack");
    logger().error("[command-batch] error: " +
                   (error != msg.end() && error->is_string() ? error->get<std::string>() : std::string("null")) + "\n" +
                   (stack != msg.end() && stack->is_string() ? stack->get<std::string>() : std::string()));
    end();
  }
}

void CommandBatch::parseResult(const Message& results) {
  logger().info("发送指令, 收到返回值 " + listText(results));
  try {
    for (const auto& item : results) {
      auto [ip, value] = decodeEntry(item);
      // get<std::string>() cannot throw on the type here, because decodeEntry has already rejected
      // entries that are not text.
      logger().info("解析更改后的返回值 " + item.get<std::string>());
      if (value == kNoAnswer || value == kFailed)
        _failures.push_back(std::move(ip));
      else
        _successes.push_back(std::move(ip));
    }
  } catch (const std::exception& e) {
    // What was read stays counted.
    logger().error(std::string("[command-batch] 返回值解析失败: ") + e.what());
  }
}

void CommandBatch::parseCommandAndSave(const Message& results) {
  logger().info("发送指令, 收到返回值 " + listText(results));
  std::vector<std::pair<std::string, std::string>> replies;
  try {
    // If the second of three entries is malformed, the first is still handed to the page and the
    // third is not read.
    for (const auto& item : results) replies.push_back(decodeEntry(item));
  } catch (const std::exception& e) {
    logger().error(std::string("[command-batch] 返回值解析失败: ") + e.what());
  }
  if (pageAlive()) _page->batchReplies(replies);
}

void CommandBatch::end() {
  if (_ended) return;
  // Set before anything else, so a message or a nested end() set off by the steps below returns at
  // once.
  _ended = true;
  if (_worker) _worker->dispose();
  // A handle of 0 means that no busy page was opened.
  if (_request.busyPage && pageAlive()) _page->batchClosePage(_request.busyPage);
  // Moved out of the request so the callback and what it captured are released when this call
  // returns. It runs last, after the busy page is closed, and also when the page is gone.
  auto done = std::move(_request.onAllComplete);
  if (done) done();
}

}  // namespace quelt
