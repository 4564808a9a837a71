#pragma once
// The statements of the purge, kept apart so that a test can check that each goes
// through an index.

#include <string>

#include "operations/operation_rows.h"

namespace tessarune {

// The texts are never destroyed: the purge runs after the operation's terminal
// message has gone, so a process told to end by a peer that has read that message
// may still be purging while its static objects are destroyed.

// Terminal operations completed before ?1. The updated_at index narrows the rows:
// a terminal row's updated_at is its completed_at.
inline const std::string& kPurgeAgedSql = *new std::string(
    "DELETE FROM operations WHERE updated_at < ?1 AND state IN " + std::string(kTerminalStatesSqlList) +
    " AND completed_at IS NOT NULL AND completed_at < ?1");

// Every device that has operations, one index probe per device.
inline const std::string& kPurgeDevicesSql = *new std::string(
    "WITH RECURSIVE devices(device_id) AS (SELECT MIN(device_id) FROM operations UNION ALL "
    "SELECT (SELECT MIN(device_id) FROM operations WHERE device_id > devices.device_id) FROM devices "
    "WHERE devices.device_id IS NOT NULL) SELECT device_id FROM devices WHERE device_id IS NOT NULL");

// The terminal operations of device ?1.
inline const std::string& kPurgeCountSql = *new std::string(
    "SELECT COUNT(*) FROM operations WHERE device_id = ?1 AND state IN " + std::string(kTerminalStatesSqlList));

// The ?2 terminal operations of device ?1 completed first (ties: created first),
// read in updated_at order from its index, which is completion order for terminal
// rows; the "+" keeps the planner from the (device, state) index, whose rows would
// all have to be sorted.
inline const std::string& kPurgeSurplusSql = *new std::string(
    "DELETE FROM operations WHERE operation_id IN (SELECT operation_id FROM operations WHERE +device_id = ?1 "
    "AND +state IN " +
    std::string(kTerminalStatesSqlList) + " ORDER BY updated_at ASC, completed_at ASC, created_at ASC LIMIT ?2)");

}  // namespace tessarune
