#include "core/mvvm/setting/controllers/compact_scan.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "core/mvvm/home/controllers/home_view_model.h"
#include "core/mvvm/pc_home/controller/pc_home_controller.h"
#include "core/mvvm/setting/controllers/setting_view_model.h"
#include "core/platform/bounded_json.h"
#include "core/platform/db_thread.h"
#include "core/platform/job_thread.h"
#include "core/platform/registry.h"
#include "core/service/place_service.h"
#include "core/utils/hi_utils.h"
#include "core/utils/isolate/compact_ping_isolate.h"
#include "core/utils/log/logger.h"

namespace quelt {

namespace {

std::int64_t wallMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool fleetScans() {
  if (!Registry::instance().isRegistered<PcHomeController>()) return false;
  auto fleet = Registry::instance().tryFind<PcHomeController>();
  return fleet && fleet->isScanning().get();
}

// Batches are decoded off the main loop, several at once beside the database
// thread: the workers' batches tend to arrive together, and decoding them one
// after another ahead of their writes would keep the last save waiting.
JobThread& decodeThread() {
  constexpr std::size_t kThreads = 4;
  // Never destroyed, like the database thread: a decode may still be queued
  // when the process ends.
  static const std::vector<JobThread*> threads = [] {
    std::vector<JobThread*> made;
    for (std::size_t i = 0; i < kThreads; ++i) made.push_back(new JobThread());
    return made;
  }();
  static std::size_t next = 0;  // main loop only
  return *threads[next++ % kThreads];
}

std::vector<MachineLogModel> decodeBatch(const std::vector<std::string>& texts) {
  std::vector<MachineLogModel> records;
  records.reserve(texts.size());
  for (const auto& t : texts) {
    try {
      records.push_back(MachineLogModel::fromJson(parseBoundedOrderedJson(t)));
    } catch (const std::exception& e) {
      logger().error(std::string("[compact-scan] 无法解析的记录, 已跳过: ") + e.what());
    }
  }
  return records;
}

// The home list and chart again, the view model held while it reloads.
Task<void> reloadHome(std::shared_ptr<HomeViewModel> home) {
  auto reload = home->doInit();
  co_await std::move(reload);
}

}  // namespace

struct CompactScan::DistinctTargets {
  std::size_t read = 0;  // rows read, repeats included
  std::vector<ScanIpModel> targets;
};

struct CompactScan::Saves {
  bool inFlight = false;
  std::shared_ptr<MachineLogDao> dao;  // the table being written
  std::vector<MachineLogModel> waiting;  // for the save after the one under way
  Completion<void> next;  // ends with the save of `waiting`
};

struct CompactScan::Reloads {
  bool running = false;
  bool again = false;  // asked for while one ran
  std::shared_ptr<HomeViewModel> home;  // the one being reloaded
  Completion<void> next;  // ends with the round after the running one
};

struct CompactScan::Run {
  std::int64_t startMs = 0;
  std::vector<std::shared_ptr<WorkerHandle>> workers;
  int active = 0;
  std::shared_ptr<HomeViewModel> home;
  bool ended = false;
};

// Enough threads to parse the answers of two hundred workers as they come,
// never more than the workers.
int CompactScan::poolThreads(std::size_t workers) {
  const auto cores = static_cast<std::size_t>(std::max(1u, std::thread::hardware_concurrency()));
  return static_cast<int>(std::clamp<std::size_t>(std::min(workers, cores / 2), 1, 8));
}

CompactScan::CompactScan(SettingViewModel& owner)
    : entryFactory(&CompactPing::entry), _owner(owner),
      _saves(std::make_shared<Saves>()),
      _reloads(std::make_shared<Reloads>()) {}

CompactScan::~CompactScan() {
  *_alive = false;
  close();
}

void CompactScan::close() {
  if (!_run) return;
  auto run = std::move(_run);
  run->ended = true;
  for (auto& w : run->workers) w->dispose();
}

void CompactScan::_setScanning(bool on) { _owner.isScanning.set(on); }

void CompactScan::_fail(const std::string& step, const std::string& error) {
  logger().error(fmt::format("[compact-scan] {} 失败, 扫描结束: {}", step, error));
  close();
  _setScanning(false);
  _owner.screen().toastError(lookupText("扫描失败"));
}

Task<void> CompactScan::doScan(std::shared_ptr<HomeViewModel> home) {
  auto alive = _alive;
  if (fleetScans()) {
    _owner.screen().alert(lookupText("注意"), lookupText("首页正在扫描，请稍后再试"));
    co_return;
  }
  if (_owner.isScanning.get() || _run) {
    logger().info("[compact-scan] 扫描进行中, 忽略本次开始");
    co_return;
  }
  _setScanning(true);
  const auto segments = _owner.getCurrentEnableSegment();
  if (segments.empty()) {
    _owner.screen().alert(lookupText("无IP数据"), "");
    _setScanning(false);
    co_return;
  }

  // Read and de-duplicated on the database thread: a place can hold tens of
  // thousands of targets, and the main loop only takes the final list.
  std::shared_ptr<DistinctTargets> distinct;
  std::string problem;
  try {
    auto dao = _owner.scanIpDao();
    if (!dao) throw std::runtime_error("the scan-target table is not open yet");
    std::function<DistinctTargets(std::vector<ScanIpModel>)> dedupe = [](std::vector<ScanIpModel> rows) {
      DistinctTargets out;
      out.read = rows.size();
      out.targets = HiUtils::removeDuplicates(rows);
      return out;
    };
    auto read = dao->getScanIpList(segments, _owner.currentPlaceId(), std::move(dedupe));
    distinct = co_await std::move(read);
  } catch (const std::exception& e) {
    problem = e.what();
  }
  if (!*alive) co_return;
  if (!problem.empty()) {
    _fail("getScanIpList", problem);
    co_return;
  }

  const std::size_t count = distinct->targets.size();
  std::string line = fmt::format("[scan-targets] count={}", count);
  if (count != distinct->read) line += fmt::format(" deduped={}→{}", distinct->read, count);
  logger().info(line);
  if (count == 0) {
    _owner.screen().alert(lookupText("无IP数据"), "");
    _setScanning(false);
    co_return;
  }

  try {
    if (!home) throw std::runtime_error("no home view model");
    if (!home->machineDao()) {
      auto started = home->doInit();
      co_await std::move(started);
    }
    auto dao = home->machineDao();
    if (!dao) throw std::runtime_error("the machine table is not open yet");
    auto clean = dao->cleanMachineLog();
    co_await std::move(clean);
  } catch (const std::exception& e) {
    problem = e.what();
  }
  if (!*alive) co_return;
  if (!problem.empty()) {
    _fail("cleanMachineLog", problem);
    co_return;
  }
  // The home list and the chart show the emptied table.
  auto reload = home->doInit();
  co_await std::move(reload);
  if (!*alive) co_return;

  const std::int64_t threads = std::max<std::int64_t>(1, defaultScanThreadCount);
  const std::int64_t k = std::min<std::int64_t>(static_cast<std::int64_t>(count), threads);
  // The targets moved into their chunks off the main loop too.
  auto split = DbThread::shared().post([distinct, k] {
    return std::make_shared<std::vector<std::vector<ScanIpModel>>>(HiUtils::splitList(std::move(distinct->targets), k));
  });
  auto chunks = co_await std::move(split);
  if (!*alive) co_return;
  logger().info("主线数据已经生成完毕");
  auto started = _multiPingAction(std::move(*chunks), home);
  co_await std::move(started);
  logger().info("主线程已经执行完毕");
}

Task<void> CompactScan::_multiPingAction(std::vector<std::vector<ScanIpModel>> chunks,
                                         std::shared_ptr<HomeViewModel> home) {
  auto run = std::make_shared<Run>();
  run->startMs = wallMillis();
  run->home = std::move(home);
  _run = run;
  _lastStarted.clear();
  std::weak_ptr<Run> weakRun = run;
  std::string problem;
  try {
    // The workers spend their time waiting on machines: a few shared threads
    // carry them all, and starting two hundred costs no thread apiece.
    WorkerHandle::Options options;
    options.pool = WorkerPool::create("compact-scan", poolThreads(chunks.size()));
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      const std::string name = "Isolate-" + std::to_string(i + 1);
      _lastStarted.push_back({name, chunks[i].size()});
      auto onMessage = [this, weakRun, alive = _alive](const Message& m) {
        auto r = weakRun.lock();
        if (!*alive || !r || r->ended) return;
        _onMessage(r, m);
      };
      // Each worker gets its own copy of its chunk.
      run->workers.push_back(
          WorkerHandle::start(name, entryFactory(std::move(chunks[i])), std::move(onMessage), options));
    }
  } catch (const std::exception& e) {
    problem = e.what();
  }
  if (!problem.empty()) {
    _fail("启动扫描线程", problem);
    co_return;
  }
  // Messages sent before now wait in the mailbox and are handled in order.
  run->active = static_cast<int>(run->workers.size());
  co_return;
}

void CompactScan::_onMessage(const std::shared_ptr<Run>& run, const Message& message) {
  if (message.is_array() && message.size() == 2 && message[0].is_number_integer()) {
    const auto kind = message[0].get<std::int64_t>();
    if (kind == CompactPing::kBatch && message[1].is_array()) {
      std::vector<std::string> texts;
      texts.reserve(message[1].size());
      for (const auto& t : message[1])
        if (t.is_string()) texts.push_back(t.get<std::string>());
      spawn(_parseAndSave(std::move(texts), run->home), "compact-scan-save");
      return;
    }
    if (kind == CompactPing::kEnd) {
      _workerEnded(run);
      return;
    }
  }
  if (message.is_object() && message.value("type", "") == "error") {
    // The worker failed and will send nothing more: that is its end.
    logger().error("[compact-scan] 扫描线程出现异常: " + message.value("error", std::string()));
    _workerEnded(run);
    return;
  }
  logger().info("无效的消息类型: " + message.dump());
}

void CompactScan::_workerEnded(const std::shared_ptr<Run>& run) {
  if (--run->active > 0) return;
  run->ended = true;
  for (auto& w : run->workers) w->dispose();
  if (_run == run) _run.reset();
  logger().info(fmt::format("计算完毕 整体结束, 已经kill所有线程. 耗时: [{}]", wallMillis() - run->startMs));
  _setScanning(false);
  if (run->home) spawn(reloadAfter(_reloads, run->home), "compact-scan-reload");
}

Task<void> CompactScan::_parseAndSave(std::vector<std::string> texts, std::shared_ptr<HomeViewModel> home) {
  if (texts.empty() || !home) co_return;
  auto alive = _alive;
  const std::size_t count = texts.size();
  logger().info(fmt::format("准备解析并入库 {}", count));
  ++_pendingSaves;
  std::string problem;
  try {
    auto dao = home->machineDao();
    if (!dao) throw std::runtime_error("the machine table is not open");
    auto decode = decodeThread().post([texts = std::move(texts)] {
      return std::make_shared<std::vector<MachineLogModel>>(decodeBatch(texts));
    });
    auto records = co_await std::move(decode);
    auto saved = saveMerged(_saves, dao, std::move(*records));
    co_await saved;
  } catch (const std::exception& e) {
    problem = e.what();
  }
  if (*alive) --_pendingSaves;
  if (!problem.empty()) {
    logger().error("[compact-scan] saveBatchMachineLog 失败: " + problem);
    co_return;
  }
  auto reload = reloadAfter(_reloads, home);
  co_await std::move(reload);
}

Completion<void> CompactScan::saveMerged(const std::shared_ptr<Saves>& s, const std::shared_ptr<MachineLogDao>& dao,
                                         std::vector<MachineLogModel> records) {
  if (s->inFlight && s->dao != dao) {
    // Another table's saves are under way: this one goes on its own.
    Completion<void> alone;
    auto own = [](std::shared_ptr<MachineLogDao> dao, std::vector<MachineLogModel> records,
                  Completion<void> done) -> Task<void> {
      try {
        auto save = dao->saveBatchMachineLog(std::move(records));
        co_await std::move(save);
        done.complete();
      } catch (...) {
        done.fail(std::current_exception());
      }
    };
    spawn(own(dao, std::move(records), alone), "compact-scan-save");
    return alone;
  }
  s->waiting.insert(s->waiting.end(), std::make_move_iterator(records.begin()),
                    std::make_move_iterator(records.end()));
  auto done = s->next;
  if (!s->inFlight) {
    s->inFlight = true;
    s->dao = dao;
    auto saver = [](std::shared_ptr<Saves> s) -> Task<void> {
      while (!s->waiting.empty()) {
        auto batch = std::move(s->waiting);
        s->waiting.clear();
        auto round = std::exchange(s->next, Completion<void>{});
        try {
          auto save = s->dao->saveBatchMachineLog(std::move(batch));
          co_await std::move(save);
          round.complete();
        } catch (...) {
          round.fail(std::current_exception());
        }
      }
      s->inFlight = false;
      s->dao.reset();
    };
    spawn(saver(s), "compact-scan-saver");
  }
  return done;
}

Task<void> CompactScan::reloadAfter(std::shared_ptr<Reloads> r, std::shared_ptr<HomeViewModel> home) {
  if (r->running && r->home == home) {
    // The reload under way may have read the table before this caller's
    // save; the next one starts after it.
    r->again = true;
    auto next = r->next;
    co_await next;
    co_return;
  }
  if (r->running) {
    auto own = reloadHome(home);
    co_await std::move(own);
    co_return;
  }
  r->running = true;
  r->home = home;
  Completion<void> served;  // this round's callers (the first: only this one)
  for (;;) {
    try {
      auto round = reloadHome(home);
      co_await std::move(round);
    } catch (const std::exception& e) {
      logger().error(std::string("[compact-scan] 首页刷新出现异常 ") + e.what());
    }
    served.complete();
    if (!r->again) break;
    r->again = false;
    served = std::exchange(r->next, Completion<void>{});
  }
  r->running = false;
  r->home.reset();
}

}  // namespace quelt
