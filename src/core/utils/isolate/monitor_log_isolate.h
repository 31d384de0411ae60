#pragma once
// The monitor-log worker "MonitorLogIsolate": one capture batch. For every
// machine it sends one status query over TCP and appends the answer, with a
// time stamp, to that machine's file of the day:
//   workDir/monitorFolder/yyyy-MM-dd/label_ip_dna_type_yyyyMMdd.txt
// Entries are "yyyy-MM-dd HH:mm:ss\n\n" + the answer, separated by "\n\n".
//
// Messages to the schedule: "progress" {i, total, ip} when a machine's
// capture starts, "machine-error" {ip, error} when it fails, then one
// "done" {elapsedMs, machines, workers}, or one "error" {error, stack}.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/platform/worker.h"

namespace quelt {

struct MonitorLogIsolatePayload {
  std::string workDir;
  std::string monitorFolder;
  std::string logFileLabel;
  std::vector<Message> machines;  // {"ip", "dna", "type", "machineType"}, texts or null
  int workerCount = 1;

  MonitorLogIsolatePayload() = default;
  MonitorLogIsolatePayload(std::string workDir, std::string monitorFolder, std::string logFileLabel,
                           std::vector<Message> machines, int workerCount);

  // n machines capture n at a time from 1 to 19, else 20.
  static int defaultWorkerCount(std::size_t machines);

  Message toJson() const;
  // A missing "workerCount" is computed from the machines; a member of the
  // wrong kind throws RecordTypeError.
  static MonitorLogIsolatePayload fromJson(const Message& map);
};

struct MonitorLogIsolateOptions {
  // The wall clock; local dates and times are taken from it. Called from
  // the loops' threads, several at once.
  std::function<std::chrono::system_clock::time_point()> now;
};

// The file of one machine for the local date of `at`. The machine's texts
// (ip, dna, type) are made safe as file-name parts, and cut so the name fits
// the 255 bytes a file name may have.
std::filesystem::path monitorLogFilePath(const MonitorLogIsolatePayload& payload, const std::string& ip,
                                         const std::string& dna, const std::string& type,
                                         std::chrono::system_clock::time_point at);

// How to start the worker for this payload: a thread for the folders and
// files, and threads for the loops' exchanges, so that no machine's exchange
// waits on the disk or behind many other machines' socket work.
WorkerHandle::Options monitorLogIsolateOptions(const MonitorLogIsolatePayload& payload);

// The worker's entry, given the payload map. Started with fewer threads than
// monitorLogIsolateOptions() gives, it runs the loops, and without any the
// writes too, on its own thread.
asio::awaitable<void> monitorLogIsolateEntry(WorkerContext& ctx, Message payload,
                                             MonitorLogIsolateOptions options = {});

}  // namespace quelt
