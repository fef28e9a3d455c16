/*
 * Implements ownership, deep copy and printing of the if-then-else node. Each of these copes with
 * a missing branch.
 */
#include "varkind/format/Condition.h"

namespace tesk::varkind::format {

Condition::~Condition() {
    delete thenBranch;
    delete elseBranch;
}

Condition* Condition::clone() const {
    auto* copy = new Condition();
    copy->fieldName = fieldName;
    copy->op = op;
    copy->value = value;
    // Branches are cloned, not shared, since both nodes delete their own in the destructor.
    copy->thenBranch = thenBranch ? thenBranch->clone() : nullptr;
    copy->elseBranch = elseBranch ? elseBranch->clone() : nullptr;
    return copy;
}

void Condition::dump(std::string& out, int indent) const {
    FormatBase::dump(out, indent);
    indentTo(out, indent + 1);
    out += "if:\n";
    indentTo(out, indent + 2);
    out += fieldName;
    // The blank comes only after the operator: field mode, OP_Equal and value 3 print as "mode==
    // 3".
    out += op == OP_Equal ? "==" : op == OP_NotEqual ? "!=" : "(unknown)";
    out += " " + std::to_string(value) + "\n";
    indentTo(out, indent + 1);
    out += "then:";
    if (thenBranch) {
        out += "\n";
        thenBranch->dump(out, indent + 2);
    } else {
        out += " (null)\n";
    }
    indentTo(out, indent + 1);
    out += "else:";
    if (elseBranch) {
        out += "\n";
        elseBranch->dump(out, indent + 2);
    } else {
        out += " (null)\n";
    }
}

}  // namespace tesk::varkind::format
