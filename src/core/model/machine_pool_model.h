/*
 * Holds one pools element as optional members and ties each of them to its JSON key in fields().
 * Reading walks that tuple and looks the keys up one by one, while toJson() and toString() hand
 * the whole model to the record helpers. Reading also normalises: numbers in the answer become
 * texts here, and it is these texts, not the original numbers, that later steps compare and write.
 */
#pragma once
// One element of a machine's pools answer ("POOLS" of {"command":"pools"}).
// The JSON form uses the answer's own member names, in the answer's order.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/model/record.h"

namespace quelt {

// A default-built model has every member none. One read from an empty map has the text "null" in
// its text members and none only in its booleans, so the two don't compare equal, and has_value()
// on a text member can't tell whether the answer contained it.
struct MachinePoolModel {
  std::optional<std::string> pool;
  std::optional<std::string> url;
  std::optional<std::string> status;
  std::optional<std::string> priority;
  std::optional<std::string> quota;
  std::optional<std::string> longPoll;
  std::optional<std::string> getworks;
  std::optional<std::string> accepted;
  std::optional<std::string> rejected;
  std::optional<std::string> works;
  std::optional<std::string> discarded;
  std::optional<std::string> stale;
  std::optional<std::string> getFailures;
  std::optional<std::string> remoteFailures;
  std::optional<std::string> user;
  std::optional<std::string> lastShareTime;
  std::optional<std::string> diff1Shares;
  std::optional<std::string> proxyType;
  std::optional<std::string> proxy;
  std::optional<std::string> difficultyAccepted;
  std::optional<std::string> difficultyRejected;
  std::optional<std::string> difficultyStale;
  std::optional<std::string> lastShareDifficulty;
  std::optional<std::string> workDifficulty;
  // The boolean members are not converted the way the text members are: a 1 or the text "true"
  // here fails the read of the whole element, not just of this member.
  std::optional<bool> hasStratum;
  std::optional<bool> stratumActive;
  std::optional<std::string> stratumUrl;
  std::optional<std::string> stratumDifficulty;
  std::optional<bool> hasVmask;
  std::optional<bool> hasGbt;
  std::optional<std::string> bestShare;
  std::optional<std::string> poolRejected;
  std::optional<std::string> poolStale;
  std::optional<std::string> badWork;
  std::optional<std::string> currentBlockHeight;
  std::optional<std::string> currentBlockVersion;

  static constexpr const char* kTypeName = "MachinePoolModel";
  // Each entry gives the member's name, its key in the JSON and the member itself. The key has to
  // match the answer exactly, with its capitals, blanks and "%": a misspelt key of a text member
  // raises no error but gives "null" on each read.
  static constexpr auto fields() {
    using record::keyed;
    using S = MachinePoolModel;
    // A new member needs an entry here as well; without one fromJson leaves it none, while the
    // defaulted comparison still takes it into account.
    return std::make_tuple(keyed("pool", "POOL", &S::pool),
                           keyed("url", "URL", &S::url),
                           keyed("status", "Status", &S::status),
                           keyed("priority", "Priority", &S::priority),
                           keyed("quota", "Quota", &S::quota),
                           keyed("longPoll", "Long Poll", &S::longPoll),
                           keyed("getworks", "Getworks", &S::getworks),
                           keyed("accepted", "Accepted", &S::accepted),
                           keyed("rejected", "Rejected", &S::rejected),
                           keyed("works", "Works", &S::works),
                           keyed("discarded", "Discarded", &S::discarded),
                           keyed("stale", "Stale", &S::stale),
                           keyed("getFailures", "Get Failures", &S::getFailures),
                           keyed("remoteFailures", "Remote Failures", &S::remoteFailures),
                           keyed("user", "User", &S::user),
                           keyed("lastShareTime", "Last Share Time", &S::lastShareTime),
                           keyed("diff1Shares", "Diff1 Shares", &S::diff1Shares),
                           keyed("proxyType", "Proxy Type", &S::proxyType),
                           keyed("proxy", "Proxy", &S::proxy),
                           keyed("difficultyAccepted", "Difficulty Accepted", &S::difficultyAccepted),
                           keyed("difficultyRejected", "Difficulty Rejected", &S::difficultyRejected),
                           keyed("difficultyStale", "Difficulty Stale", &S::difficultyStale),
                           keyed("lastShareDifficulty", "Last Share Difficulty", &S::lastShareDifficulty),
                           keyed("workDifficulty", "Work Difficulty", &S::workDifficulty),
                           keyed("hasStratum", "Has Stratum", &S::hasStratum),
                           keyed("stratumActive", "Stratum Active", &S::stratumActive),
                           keyed("stratumUrl", "Stratum URL", &S::stratumUrl),
                           keyed("stratumDifficulty", "Stratum Difficulty", &S::stratumDifficulty),
                           keyed("hasVmask", "Has Vmask", &S::hasVmask),
                           keyed("hasGbt", "Has GBT", &S::hasGbt),
                           keyed("bestShare", "Best Share", &S::bestShare),
                           keyed("poolRejected", "Pool Rejected%", &S::poolRejected),
                           keyed("poolStale", "Pool Stale%", &S::poolStale),
                           keyed("badWork", "Bad Work", &S::badWork),
                           keyed("currentBlockHeight", "Current Block Height", &S::currentBlockHeight),
                           keyed("currentBlockVersion", "Current Block Version", &S::currentBlockVersion));
  }

  // Text fields take any scalar as text: an integer as its digits, a real in
  // its shortest form that reads back ("1.0" for a whole number), a text
  // unchanged, a boolean as "true"/"false", a list or map as its JSON text,
  // and a missing member or null as the text "null". Boolean fields take a
  // boolean, none when missing or null; anything else fails the read with
  // RecordTypeError.
  static MachinePoolModel fromJson(const nlohmann::json& map);
  // The two JSON types are distinct, so each has its overload, but both run the same template and
  // give the same result. The order of members in the input doesn't matter, since they are found
  // by key.
  static MachinePoolModel fromJson(const nlohmann::ordered_json& map);
  // An "Accepted" read as the number 12 goes out as the text "12". A text member that is none
  // reads back as the text "null", so a model comes through writing and reading unchanged only if
  // its text members are all set.
  nlohmann::ordered_json toJson() const { return record::writeFields(*this); }
  std::string toString() const { return record::textFields(*this); }
  // Works on the converted texts: 5 and "5" in two answers give equal members, while 5 and 5.0
  // don't, being "5" and "5.0".
  bool operator==(const MachinePoolModel&) const = default;
};

}  // namespace quelt
