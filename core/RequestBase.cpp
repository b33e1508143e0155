/*
 * Reads, writes and compacts the request base as fixed 267-byte records, each holding a type, a
 * status and two length-prefixed texts. openRequestBase puts the handle into AgentState and, on a
 * Brightwell 2 host, copies the mail Message-IDs into the fetch and delete lists. The workers then
 * go through requestCount, readRequest and writeRequest, each under requestMutex, and
 * markMailRequestDone is built on those three. closeRequestBase runs last and, on a Lanthorn host
 * only, rewrites the file without its done and article records.
 */
#include "core/RequestBase.h"

#include <algorithm>

#include "core/AgentState.h"
#include "core/Log.h"
#include "core/WholeFile.h"

namespace {

// Record layout: byte 0 is the type and byte 1 the status. Byte 2 holds the box length, with 8 box
// bytes from byte 3. Byte 11 holds the id length, with 255 id bytes from byte 12, and 12 + 255 =
// 267 = RequestRecordSize.
constexpr std::size_t BoxField = 8;
constexpr std::size_t IdField = 255;
constexpr std::string_view RequestBaseName = "REQUEST.ID";

std::string requestBasePath(const AgentState& agent) {
    return agent.programDir + std::string(RequestBaseName);
}

// Writes a length byte at offset and the text after it, cut to field bytes; the rest of the field
// keeps the bytes already there, which are zeros in a fresh record.
void putText(std::string& bytes, std::size_t offset, std::size_t field, std::string_view text) {
    std::size_t length = std::min(text.size(), field);
    bytes[offset] = static_cast<char>(length);
    std::copy_n(text.data(), length, bytes.begin() + static_cast<std::ptrdiff_t>(offset + 1));
}

// The stored length is clamped to field, so a damaged length byte cannot pull bytes of the next
// field into the text.
std::string getText(std::string_view bytes, std::size_t offset, std::size_t field) {
    std::size_t length = std::min<std::size_t>(static_cast<unsigned char>(bytes[offset]), field);
    return std::string(bytes.substr(offset + 1, length));
}

// Integer division drops a trailing partial record: 540 bytes give 2 records.
int recordsInFile(const platform::File& file) {
    return static_cast<int>(file.size() / static_cast<std::int64_t>(RequestRecordSize));
}

// Numbers below 1 fail before any seek; on a failure the record is left untouched.
bool readRecordAt(platform::File& file, int recordNumber, RequestRecord& record) {
    std::string bytes(RequestRecordSize, '\0');
    if (recordNumber < 1 || !file.seek(static_cast<std::int64_t>(recordNumber - 1) * RequestRecordSize)
        || file.read(bytes.data(), bytes.size()) != bytes.size())
        return false;
    record = decodeRequestRecord(bytes);
    return true;
}

bool writeRecordAt(platform::File& file, int recordNumber, const RequestRecord& record) {
    return recordNumber >= 1 && file.seek(static_cast<std::int64_t>(recordNumber - 1) * RequestRecordSize)
           && file.write(encodeRequestRecord(record));
}

void appendRequest(std::string& list, std::string_view id) {
    list += id;
    list += "\r\n";
}

}  // namespace

std::string encodeRequestRecord(const RequestRecord& record) {
    std::string bytes(RequestRecordSize, '\0');
    // The casts keep only the low byte, so type and status must stay within 0..255.
    bytes[0] = static_cast<char>(record.type);
    bytes[1] = static_cast<char>(record.status);
    putText(bytes, 2, BoxField, record.box);
    putText(bytes, 3 + BoxField, IdField, record.id);
    return bytes;
}

RequestRecord decodeRequestRecord(std::string_view bytes) {
    RequestRecord record;
    // Input that is too short yields a default record (type 0, status 0, empty texts) rather than
    // reading past its end.
    if (bytes.size() < RequestRecordSize)
        return record;
    record.type = static_cast<unsigned char>(bytes[0]);
    record.status = static_cast<unsigned char>(bytes[1]);
    record.box = getText(bytes, 2, BoxField);
    record.id = getText(bytes, 3 + BoxField, IdField);
    return record;
}

int openRequestBase(AgentState& agent) {
    {
        // fileOpenMutex is held only around the open, not during the record scan below.
        platform::MutexHold hold(agent.fileOpenMutex);
        agent.requestBaseFile = platform::File::open(requestBasePath(agent), platform::File::Mode::ReadWrite);
    }
    if (!agent.requestBaseFile.isOpen()) {
        logLine(agent, "Error Opening Requestbase", NoSlot, LogKind::Warning);
        return 0;
    }
    if (agent.hostKind != HostKind::Brightwell2)
        return 1;
    int count = requestCount(agent);
    RequestRecord record;
    // On a Brightwell 2 host each record's Message-ID goes into the lists as one CRLF-ended line.
    // Type 100 lands in both lists, and the scan stops at the first record that cannot be read.
    for (int recordNumber = 1; recordNumber <= count; ++recordNumber) {
        if (!readRequest(agent, recordNumber, record))
            break;
        if (record.type == RequestMailFetchDelete || record.type == RequestMailFetch)
            appendRequest(agent.fetchRequests, record.id);
        if (record.type == RequestMailFetchDelete || record.type == RequestMailDelete)
            appendRequest(agent.deleteRequests, record.id);
    }
    return 1;
}

int requestCount(AgentState& agent) {
    platform::MutexHold hold(agent.requestMutex);
    return agent.requestBaseFile.isOpen() ? recordsInFile(agent.requestBaseFile) : 0;
}

int readRequest(AgentState& agent, int recordNumber, RequestRecord& record) {
    platform::MutexHold hold(agent.requestMutex);
    return agent.requestBaseFile.isOpen() && readRecordAt(agent.requestBaseFile, recordNumber, record) ? 1 : 0;
}

int writeRequest(AgentState& agent, int recordNumber, const RequestRecord& record) {
    platform::MutexHold hold(agent.requestMutex);
    return agent.requestBaseFile.isOpen() && writeRecordAt(agent.requestBaseFile, recordNumber, record) ? 1 : 0;
}

void closeRequestBase(AgentState& agent) {
    platform::File& file = agent.requestBaseFile;
    if (!file.isOpen())
        return;
    // This runs after the workers have ended, so the pass reads the file directly, without
    // requestMutex.
    if (agent.hostKind != HostKind::Lanthorn) {
        file.close();
        return;
    }
    int count = recordsInFile(file);
    if (count == 0) {
        file.close();
        return;
    }
    // The records kept, in order: a record that stays where it was keeps its bytes as they are.
    std::string kept;
    bool moved = false;
    for (int recordNumber = 1; recordNumber <= count; ++recordNumber) {
        std::string bytes(RequestRecordSize, '\0');
        // A base that cannot be read completely is left as it is: rewriting it would lose the
        // records not read.
        if (!file.seek(static_cast<std::int64_t>(recordNumber - 1) * RequestRecordSize)
            || file.read(bytes.data(), bytes.size()) != bytes.size()) {
            file.close();
            return;
        }
        RequestRecord record = decodeRequestRecord(bytes);
        // Article requests and done records are dropped; from the first dropped one on, the later
        // records move forward and are encoded afresh.
        if (record.type == RequestArticle || record.status == RequestStatusDone) {
            moved = true;
            continue;
        }
        kept += moved ? encodeRequestRecord(record) : bytes;
    }
    // Equal sizes mean that nothing was dropped and there is no partial tail, so the file is left
    // untouched. For example, 3 records of 801 bytes that are all kept give 801 == 801.
    bool wholeRecords = file.size() == static_cast<std::int64_t>(kept.size());
    file.close();
    if (kept.empty()) {
        platform::MutexHold hold(agent.fileOpenMutex);
        platform::removeFile(requestBasePath(agent));
        return;
    }
    // Rewritten whole: a crash in the middle leaves the base before or after, never a cut one.
    if (!wholeRecords)
        writeWholeFile(agent, requestBasePath(agent), kept, NoSlot);
}

int markMailRequestDone(AgentState& agent, std::string_view messageId) {
    // requestCount is 0 for a closed base, but the open check is still needed so that the result
    // is 0 rather than 1.
    int count = requestCount(agent);
    if (!agent.requestBaseFile.isOpen())
        return 0;
    RequestRecord record;
    for (int recordNumber = 1; recordNumber <= count; ++recordNumber) {
        // Every record that carries this Message-ID is updated, not only the first.
        if (!readRequest(agent, recordNumber, record) || record.id != messageId)
            continue;
        // Fetch requests become type 1 with status 255; a delete-only request becomes type 0 with
        // status 0. Box and id are kept.
        if (record.type == RequestMailFetchDelete || record.type == RequestMailFetch)
            writeRequest(agent, recordNumber, {RequestServed, RequestStatusDone, record.box, record.id});
        else if (record.type == RequestMailDelete)
            writeRequest(agent, recordNumber, {RequestDone, 0, record.box, record.id});
    }
    return 1;
}
