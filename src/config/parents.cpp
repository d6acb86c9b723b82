/*
 * Turns each `parent` line into an edge from a child host number to a parent host number. Before
 * adding an edge it rejects unknown parents, self-parents and more than kMaxParents parents, and
 * it drops repeats. Edge lists are indexed by 1-based host number, leaving slot 0 empty.
 * LoopFinder then walks the edges depth-first and reports every edge that closes a cycle. Checking
 * continues past each fault, so all faults are printed in one pass, and any of them makes
 * link_parents return false.
 */
#include "config/parents.h"

#include <algorithm>
#include <cstdio>

#include "output/config_report.h"

namespace hv {
namespace {

// The source line is kept so a loop can be reported at the line that closes it.
struct Edge {
    int parent = 0;  ///< host number
    int line = 0;
};

/// Depth-first walk over child -> parent edges that reports every edge closing a loop.
class LoopFinder {
  public:
    // colour_ has one extra slot so 1-based host numbers index it directly.
    LoopFinder(const std::vector<std::string>& hosts, const std::vector<std::vector<Edge>>& edges)
        : hosts_(hosts), edges_(edges), colour_(hosts.size() + 1, kNew) {}

    // A walk starts from every host not yet reached, so hosts unconnected to the rest are checked
    // too.
    bool run() {
        for (int host = 1; host <= static_cast<int>(hosts_.size()); ++host) {
            if (colour_[static_cast<std::size_t>(host)] == kNew)
                visit(host);
        }
        return ok_;
    }

  private:
    // kOnPath marks hosts on the current recursion path, and an edge to one of them closes a loop.
    // kDone hosts are fully explored and skipped, so each edge is followed at most once.
    enum Colour { kNew, kOnPath, kDone };

    void visit(int host) {
        colour_[static_cast<std::size_t>(host)] = kOnPath;
        path_.push_back(host);
        for (const Edge& edge : edges_[static_cast<std::size_t>(host)]) {
            const Colour colour = colour_[static_cast<std::size_t>(edge.parent)];
            if (colour == kOnPath)
                report(edge);
            else if (colour == kNew)
                visit(edge.parent);
        }
        path_.pop_back();
        colour_[static_cast<std::size_t>(host)] = kDone;
    }

    // The loop is the part of the path from the parent the edge returns to.
    void report(const Edge& edge) {
        // The parent is on the path, because its colour is kOnPath. For example, path t, a, b, c
        // with edge c -> a prints "a -> b -> c -> a".
        const auto from = std::find(path_.begin(), path_.end(), edge.parent);
        std::string loop;
        for (auto it = from; it != path_.end(); ++it)
            loop += name(*it) + " -> ";
        loop += name(edge.parent);
        config_report("Line %d: parent %s forms a loop: %s\n", edge.line, name(edge.parent).c_str(),
                      loop.c_str());
        ok_ = false;
    }

    // Host numbers start at 1, while the names vector starts at 0.
    const std::string& name(int host) const { return hosts_[static_cast<std::size_t>(host - 1)]; }

    const std::vector<std::string>& hosts_;
    const std::vector<std::vector<Edge>>& edges_;
    std::vector<Colour> colour_;
    std::vector<int> path_;
    bool ok_ = true;
};

// Returns the 1-based number of the first host with this text, or 0 when none matches. A repeated
// text therefore always names the earlier host.
int host_number(const std::vector<std::string>& hosts, std::string_view text) {
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        if (hosts[i] == text)
            return static_cast<int>(i) + 1;
    }
    return 0;
}

}  // namespace

bool link_parents(const std::vector<std::string>& hosts, const std::vector<ParentLine>& lines,
                  std::vector<std::vector<int>>* resolved) {
    bool ok = true;
    std::vector<std::vector<Edge>> edges(hosts.size() + 1);
    for (const ParentLine& line : lines) {
        // A child number outside 1..hosts.size() is skipped without a message.
        if (line.child < 1 || line.child > static_cast<int>(hosts.size()))
            continue;
        const std::string& child = hosts[static_cast<std::size_t>(line.child - 1)];
        const int parent = host_number(hosts, line.parent);
        std::vector<Edge>& own = edges[static_cast<std::size_t>(line.child)];
        if (parent == 0) {
            config_report("Line %d: parent %s is not a host of this file\n", line.line,
                          line.parent.c_str());
            ok = false;
        } else if (parent == line.child || line.parent == child) {
            config_report("Line %d: host %s is its own parent\n", line.line, child.c_str());
            ok = false;
        } else if (std::any_of(own.begin(), own.end(),
                               [parent](const Edge& e) { return e.parent == parent; })) {
            // The same parent named twice says nothing new.
        } else if (own.size() >= static_cast<std::size_t>(kMaxParents)) {
            config_report("Line %d: host %s has more than %d parents\n", line.line, child.c_str(),
                          kMaxParents);
            ok = false;
        } else {
            own.push_back({parent, line.line});
        }
    }
    // The loop search runs over the accepted edges even after earlier faults.
    if (!LoopFinder(hosts, edges).run())
        ok = false;
    // resolved is filled even when faults were found. Element child-1 lists the parents of host
    // number child.
    if (resolved != nullptr) {
        resolved->assign(hosts.size(), {});
        for (std::size_t child = 1; child < edges.size(); ++child) {
            for (const Edge& edge : edges[child])
                (*resolved)[child - 1].push_back(edge.parent);
        }
    }
    return ok;
}

}  // namespace hv
