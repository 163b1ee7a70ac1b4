#pragma once

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <string>
#include <vector>

namespace Foundation {

// Lets values read from a parsed document share its storage instead of copying the nodes they
// are read from, for the from_json of records not yet converted to a field list, which cannot
// take the document as an argument; kept only until every record is converted. FieldIO opens
// a scope on the node of each such record it reads. A reader that walks further down by hand
// marks each step it takes (ParsedDocumentStep); a node counts as part of the document only
// when the marked steps lead to it from the scope's node, each step checked by address, so a
// node of any other document is never shared. Scopes nest; each thread has its own.
class ParsedDocumentScope {
public:
    // A null document shares nothing while the scope lives.
    explicit ParsedDocumentScope(std::shared_ptr<const nlohmann::json> document);
    ~ParsedDocumentScope();
    ParsedDocumentScope(const ParsedDocumentScope&) = delete;
    ParsedDocumentScope& operator=(const ParsedDocumentScope&) = delete;

    // `node`, owning a share of the innermost scope's document, when the marked steps lead to
    // it; null otherwise, and outside any scope.
    static std::shared_ptr<const nlohmann::json> share(const nlohmann::json& node);

private:
    friend class ParsedDocumentStep;
    struct Step {
        const std::string* segment;
        const nlohmann::json* node;
    };
    bool stepsLeadTo(const nlohmann::json& node) const;

    std::shared_ptr<const nlohmann::json> document_;
    std::vector<Step> steps_;
    ParsedDocumentScope* previous_;
};

// Marks, while it lives, that the reader stands at `node`, found under `segment` (an object's
// key, or any text for an array's element) of the node it stood at before. Does nothing
// outside a ParsedDocumentScope.
class ParsedDocumentStep {
public:
    ParsedDocumentStep(const std::string& segment, const nlohmann::json& node);
    ~ParsedDocumentStep();
    ParsedDocumentStep(const ParsedDocumentStep&) = delete;
    ParsedDocumentStep& operator=(const ParsedDocumentStep&) = delete;

private:
    ParsedDocumentScope* scope_;
};

} // namespace Foundation
