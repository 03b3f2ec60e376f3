// A datagram's decode tree: every header field, set, template, record, field
// value, padding and fault as a node with the bytes it covers. Made from the
// one decoder's message, names and types from the element registry, values
// by the Templates window's value-text module, so the tree reads as the rest
// of the program does.
#pragma once

#include "netflow/decodedmessage.h"
#include "report/datetimetext.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct DecodeNode {
    std::size_t offset = 0; // in the datagram
    std::size_t length = 0;
    std::string name;
    std::string value; // empty for a node that only groups others
    // A fault's finding code ("set-length"); empty for every other node.
    std::string fault;
    std::vector<DecodeNode> children;
    const DecodeNode* parent = nullptr; // set by SetParents
};

// What the checks found in the datagram: a code at an offset.
struct DatagramFault {
    std::string code;
    std::size_t offset = 0;
};

// The top nodes of `message`'s tree, `faults` each a node of its own under
// the deepest node holding its offset, covering the bytes from its offset to
// that node's end. Parents are set.
std::vector<DecodeNode> BuildDecodeTree(const netflow::DecodedMessage& message,
                                        const std::vector<DatagramFault>& faults,
                                        DateTimeText& timeText);

// Links every node to its parent; call again after moving the tree.
void SetParents(std::vector<DecodeNode>& top);

// The deepest node holding `offset`, nullptr when none does.
const DecodeNode* NodeAt(const std::vector<DecodeNode>& top, std::size_t offset);

// The outermost node covering exactly `length` bytes from `offset` (a
// record's node rather than its only field's), nullptr when none does.
const DecodeNode* NodeSpanning(const std::vector<DecodeNode>& top, std::size_t offset,
                               std::size_t length);

// The tree as text, one node a line, two blanks deeper per level:
// "<offset> <length> <name> = <value>" (without " = " when there is no value).
std::string DecodeTreeText(const std::vector<DecodeNode>& top);
