// The program's decode of a capture against tshark's, field by field: the
// decode tree that --dump writes and the records that --json writes, each
// against tshark's PDML, in which every field carries its bytes' position.
// One table maps tshark's cflow field names to the decode tree's nodes and to
// IPFIX elements; both comparisons read it.
#pragma once

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tsharkagreement {

// A field or a group ("Flow 3", "Set 2 [id=256]") of tshark's cflow layer,
// its offset counted from the start of the datagram.
struct TsharkNode {
    std::string name; // "cflow.srcaddr"; empty for a group
    std::string show; // the value; a group's title
    std::size_t offset = 0;
    std::size_t length = 0;
    std::vector<TsharkNode> children;
};

struct TsharkDatagram {
    std::uint64_t number = 0; // tshark's frame number, from 1
    std::vector<TsharkNode> cflow;
};

// tshark's `-T pdml` output; `error` says what could not be read.
std::vector<TsharkDatagram> ParsePdml(const QByteArray& pdml, std::string& error);

// A node of the decode tree as --dump writes it.
struct TreeNode {
    std::size_t offset = 0;
    std::size_t length = 0;
    std::string name;
    std::string value;
    std::vector<TreeNode> children;
};

struct TreeDatagram {
    std::uint64_t number = 0;
    std::vector<TreeNode> top;
};

// --dump's text; `error` says what could not be read.
std::vector<TreeDatagram> ParseDumpText(const std::string& text, std::string& error);

struct Agreement {
    std::size_t datagrams = 0; // compared: NetFlow v5, v9 or IPFIX as tshark reads them
    std::size_t records = 0;   // data and options records found on both sides
    std::size_t fields = 0;    // values compared
    std::vector<std::string> disagreements;
    // tshark's fields the comparison leaves out, with why, and how many.
    std::map<std::string, std::size_t> leftOut;
};

// Every field tshark shows against the decode tree's node of the same bytes.
Agreement CompareDecodeTrees(const std::vector<TsharkDatagram>& tshark,
                             const std::vector<TreeDatagram>& trees);

// Every record tshark shows against --json's record lines of the same
// datagram, in order, field by field by the element's name.
Agreement CompareJsonRecords(const std::vector<TsharkDatagram>& tshark,
                             const std::string& jsonLines);

// "compared 12 datagrams, 230 records, 4120 fields" and what was left out.
std::string AgreementText(const Agreement& agreement);

} // namespace tsharkagreement
