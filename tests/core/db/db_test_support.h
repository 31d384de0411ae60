/*
 * Gives a test a DAO on a real database file and takes it down in an order that leaves no work
 * behind. The DAO calls are coroutine tasks, and the helpers wait for them with blockOn(), so a
 * test reads as plain sequential code.
 */
#pragma once
// A fresh database file per test, the current place under the test's control,
// and short ways to build machine records.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/db/db_support.h"
#include "core/db/hi_db_manager.h"
#include "core/db/machine_log_dao.h"
#include "core/platform/task.h"
#include "support/temp_dir.h"

namespace quelt::test {

class DbFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    place = "place-1";
    // The source reads the member at the time of each call, so a test can switch places by
    // assigning to it.
    setCurrentPlaceIdSource([this] { return place; });
    manager = blockOn(HiDBManager::openAt(dir.path() / "machine_log_table.db"));
    dao = std::make_unique<MachineLogDao>(manager);
    blockOn(dao->ensureSchema());
  }
  void TearDown() override {
    // The source captured this fixture, so it is removed before the fixture goes.
    setCurrentPlaceIdSource(nullptr);
    dao.reset();
    manager.reset();
    // Lets queued jobs finish while the folder still exists.
    DbThread::shared().drain();
  }

  MachineLogModel machine(std::string ip, std::string dna = "") {
    MachineLogModel m;
    m.placeId = place;
    m.ip = std::move(ip);
    m.dna = dna.empty() ? "dna-" + *m.ip : dna;
    return m;
  }
  void save(std::vector<MachineLogModel> records) { blockOn(dao->saveBatchMachineLog(std::move(records))); }
  std::vector<std::string> ips(const std::vector<MachineLogModel>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.ip.value_or("<none>"));
    return out;
  }
  template <class F>
  auto onDb(F fn) {
    return blockOn([](std::shared_ptr<HiDBManager> m, F f) -> Task<std::invoke_result_t<F, SqliteConnection&>> {
      auto job = m->run(std::move(f));
      co_return co_await job;
    }(manager, std::move(fn)));
  }

  TempDir dir;
  std::string place;
  std::shared_ptr<HiDBManager> manager;
  std::unique_ptr<MachineLogDao> dao;
};

}  // namespace quelt::test
