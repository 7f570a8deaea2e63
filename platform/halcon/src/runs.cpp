/*
 * Implements set operations, connected parts, holes and border tracing on regions stored as sorted
 * runs of pixels. Arbitrary runs enter through canonical(); the other functions rely on its order
 * and on the gaps between runs of a row, and do not check them. Set operations merge two lists row
 * by row, while parts and holes link touching runs of adjacent rows in a union-find structure.
 * Column sums are widened to 64 bits where a neighbouring column could leave the 32-bit range.
 */
#include "runs.h"

#include <algorithm>
#include <numeric>

namespace HalconCpp::detail {

namespace {

// Tells whether two column intervals in adjacent rows are connected. Slack 0 demands a shared
// column, as in 4-connectivity; slack 1 also accepts diagonal contact, so [0,3] and [4,6] touch
// only with slack 1.
bool touches(int64_t acb, int64_t ace, int64_t bcb, int64_t bce, int slack)
{
	return acb <= bce + slack && bcb <= ace + slack;
}

// Index range [first, end) of each row present in a canonical list.
struct RowSpan {
	int32_t row;
	size_t first, end;
};

std::vector<RowSpan> row_spans(const Runs& r)
{
	std::vector<RowSpan> rows;
	for (size_t i = 0; i < r.size();) {
		size_t j = i;
		// Finds the end of a row by scanning forward, so the runs of one row must be adjacent in
		// the list.
		while (j < r.size() && r[j].row == r[i].row)
			j++;
		rows.push_back({r[i].row, i, j});
		i = j;
	}
	return rows;
}

struct UnionFind {
	std::vector<size_t> parent;
	explicit UnionFind(size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), 0); }
	size_t find(size_t x)
	{
		while (parent[x] != x) {
			// Path halving: each visited node is pointed at its grandparent, which keeps later
			// searches short.
			parent[x] = parent[parent[x]];
			x = parent[x];
		}
		return x;
	}
	void unite(size_t a, size_t b)
	{
		a = find(a);
		b = find(b);
		// The smaller index becomes the root, so a set containing node 0 has 0 as its root.
		if (a != b)
			parent[std::max(a, b)] = std::min(a, b);
	}
};

// Calls f(i, j) for every pair of touching runs of two sorted, disjoint,
// non-touching run lists (indexes into a and b).
template <class F>
void sweep_pairs(const Run* a, size_t na, const Run* b, size_t nb, int slack, F f)
{
	size_t i = 0, j = 0;
	while (i < na && j < nb) {
		if (touches(a[i].cb, a[i].ce, b[j].cb, b[j].ce, slack))
			f(i, j);
		// The run that ends first cannot touch later runs of the other list, because those start
		// at least two columns after the end of the current one. That gap is why the inputs must
		// not contain touching runs.
		if (a[i].ce < b[j].ce)
			i++;
		else
			j++;
	}
}

// Row-wise combination of two canonical lists.
enum class Op { Union, Inter, Diff };

void combine_row(const Run* a, size_t na, const Run* b, size_t nb, int32_t row, Op op, Runs& out)
{
	if (op == Op::Union) {
		size_t i = 0, j = 0;
		size_t start = out.size();
		while (i < na || j < nb) {
			const Run& n = (j >= nb || (i < na && a[i].cb <= b[j].cb)) ? a[i++] : b[j++];
			// Adjacent runs are joined as well as overlapping ones, as canonical form requires.
			// The start index prevents a merge with the last run of an earlier row.
			if (out.size() > start && int64_t(n.cb) <= int64_t(out.back().ce) + 1)
				out.back().ce = std::max(out.back().ce, n.ce);
			else
				out.push_back({row, n.cb, n.ce});
		}
	} else if (op == Op::Inter) {
		size_t i = 0, j = 0;
		while (i < na && j < nb) {
			int32_t cb = std::max(a[i].cb, b[j].cb);
			int32_t ce = std::min(a[i].ce, b[j].ce);
			if (cb <= ce)
				out.push_back({row, cb, ce});
			// Only the run that ends first is used up; the other may still overlap the next one.
			if (a[i].ce < b[j].ce)
				i++;
			else
				j++;
		}
	} else {
		size_t j = 0;
		for (size_t i = 0; i < na; i++) {
			int64_t cb = a[i].cb;
			const int64_t ce = a[i].ce;
			while (j < nb && b[j].ce < cb)
				j++;
			// cb marks the start of what is left of the run in a. [0,9] minus [3,4] and [7,12]
			// emits [0,2], moves cb to 5, emits [5,6] and moves cb to 13, leaving no remainder.
			// The scan uses k and not j, because one run of b can cut several runs of a.
			size_t k = j;
			while (k < nb && b[k].cb <= ce && cb <= ce) {
				if (b[k].cb > cb)
					out.push_back({row, int32_t(cb), int32_t(b[k].cb - 1)});
				cb = int64_t(b[k].ce) + 1;
				k++;
			}
			if (cb <= ce)
				out.push_back({row, int32_t(cb), int32_t(ce)});
		}
	}
}

Runs combine(const Runs& a, const Runs& b, Op op)
{
	Runs out;
	out.reserve(op == Op::Inter ? std::min(a.size(), b.size()) : a.size() + b.size());
	size_t i = 0, j = 0;
	while (i < a.size() || j < b.size()) {
		int32_t row;
		// Picks the smaller next row. A row present in only one list gives combine_row() an empty
		// slice for the other.
		if (j >= b.size() || (i < a.size() && a[i].row <= b[j].row))
			row = a[i].row;
		else
			row = b[j].row;
		size_t ie = i, je = j;
		while (ie < a.size() && a[ie].row == row)
			ie++;
		while (je < b.size() && b[je].row == row)
			je++;
		combine_row(a.data() + i, ie - i, b.data() + j, je - j, row, op, out);
		i = ie;
		j = je;
	}
	return out;
}

} // namespace

Runs canonical(Runs runs)
{
	std::sort(runs.begin(), runs.end(), [](const Run& x, const Run& y) {
		return x.row != y.row ? x.row < y.row : x.cb < y.cb;
	});
	Runs out;
	out.reserve(runs.size());
	for (const Run& r : runs) {
		if (!out.empty() && out.back().row == r.row && int64_t(r.cb) <= int64_t(out.back().ce) + 1)
			out.back().ce = std::max(out.back().ce, r.ce);
		else
			out.push_back(r);
	}
	return out;
}

Runs runs_union(const Runs& a, const Runs& b)
{
	return combine(a, b, Op::Union);
}

Runs runs_intersection(const Runs& a, const Runs& b)
{
	return combine(a, b, Op::Inter);
}

Runs runs_difference(const Runs& a, const Runs& b)
{
	return combine(a, b, Op::Diff);
}

int64_t runs_area(const Runs& r)
{
	int64_t n = 0;
	for (const Run& x : r)
		n += int64_t(x.ce) - x.cb + 1;
	return n;
}

bool runs_contain(const Runs& r, int64_t row, int64_t col)
{
	// Finds the first run that does not end before (row, col); in a canonical list no other run
	// can contain the pixel. Row and column are 64-bit so that callers can probe positions just
	// outside the region.
	auto it = std::lower_bound(r.begin(), r.end(), std::make_pair(row, col),
				   [](const Run& x, const std::pair<int64_t, int64_t>& p) {
					   return x.row != p.first ? x.row < p.first : x.ce < p.second;
				   });
	return it != r.end() && it->row == row && it->cb <= col && col <= it->ce;
}

std::vector<Runs> runs_components(const Runs& r, int neighborhood)
{
	const int slack = neighborhood == 4 ? 0 : 1;
	UnionFind uf(r.size());
	std::vector<RowSpan> rows = row_spans(r);
	for (size_t k = 0; k + 1 < rows.size(); k++) {
		const RowSpan& a = rows[k];
		const RowSpan& b = rows[k + 1];
		// Rows separated by an empty row cannot be connected.
		if (int64_t(b.row) != int64_t(a.row) + 1)
			continue;
		sweep_pairs(&r[a.first], a.end - a.first, &r[b.first], b.end - b.first, slack,
			    [&](size_t i, size_t j) { uf.unite(a.first + i, b.first + j); });
	}
	std::vector<Runs> parts;
	std::vector<size_t> part_of(r.size(), SIZE_MAX);
	for (size_t i = 0; i < r.size(); i++) {
		size_t root = uf.find(i);
		// A part is created when its first run is met, which gives the order by first run and
		// keeps each part canonical.
		if (part_of[root] == SIZE_MAX) {
			part_of[root] = parts.size();
			parts.emplace_back();
		}
		parts[part_of[root]].push_back(r[i]);
	}
	return parts;
}

std::vector<Runs> runs_holes(const Runs& r, int fg_neighborhood)
{
	const int slack = fg_neighborhood == 4 ? 1 : 0; // background uses the other one
	std::vector<RowSpan> rows = row_spans(r);
	// Background segments per row: outer ones (flag outside) and the gaps.
	struct Seg {
		Run run;
		bool outside;
	};
	std::vector<std::vector<Seg>> segs(rows.size());
	// Node i + 1 of the union-find stands for gaps[i], since node 0 is the outside.
	std::vector<Run> gaps;                  // node i + 1
	std::vector<std::vector<size_t>> gap_node(rows.size());
	for (size_t k = 0; k < rows.size(); k++) {
		const RowSpan& s = rows[k];
		segs[k].push_back({{s.row, INT32_MIN, int32_t(int64_t(r[s.first].cb) - 1)}, true});
		gap_node[k].push_back(0);
		for (size_t i = s.first; i + 1 < s.end; i++) {
			Run g{s.row, r[i].ce + 1, r[i + 1].cb - 1};
			segs[k].push_back({g, false});
			gaps.push_back(g);
			gap_node[k].push_back(gaps.size());
		}
		segs[k].push_back({{s.row, int32_t(int64_t(r[s.end - 1].ce) + 1), INT32_MAX}, true});
		gap_node[k].push_back(0);
	}
	UnionFind uf(gaps.size() + 1); // node 0: the outside
	for (size_t k = 0; k < rows.size(); k++) {
		bool prev = k > 0 && int64_t(rows[k - 1].row) + 1 == rows[k].row;
		bool next = k + 1 < rows.size() && int64_t(rows[k].row) + 1 == rows[k + 1].row;
		// Without a region row directly above or below, the adjacent row is entirely background,
		// so all gaps in this row open to the outside.
		if (!prev || !next)
			for (size_t n : gap_node[k])
				uf.unite(n, 0);
		if (!next)
			continue;
		std::vector<Run> a, b;
		for (const Seg& s : segs[k])
			a.push_back(s.run);
		for (const Seg& s : segs[k + 1])
			b.push_back(s.run);
		sweep_pairs(a.data(), a.size(), b.data(), b.size(), slack,
			    [&](size_t i, size_t j) { uf.unite(gap_node[k][i], gap_node[k + 1][j]); });
	}
	std::vector<Runs> holes;
	std::vector<size_t> hole_of(gaps.size() + 1, SIZE_MAX);
	size_t outside = uf.find(0);
	for (size_t i = 0; i < gaps.size(); i++) {
		size_t root = uf.find(i + 1);
		// A gap survives only if no chain of touching background segments links it to node 0. In a
		// 3x3 ring, the gap [1,1] of the middle row touches neither outer segment of its
		// neighbours and becomes a hole.
		if (root == outside)
			continue;
		if (hole_of[root] == SIZE_MAX) {
			hole_of[root] = holes.size();
			holes.emplace_back();
		}
		holes[hole_of[root]].push_back(gaps[i]);
	}
	return holes; // gaps were collected row by row, left to right: canonical
}

std::vector<Run> runs_border(const Runs& all)
{
	std::vector<Run> border;
	if (all.empty())
		return border;
	std::vector<Runs> parts = runs_components(all, 8);
	const Runs& r = parts.front();
	// Freeman codes, counter-clockwise on screen (rows point down).
	static const int dr[8] = {0, -1, -1, -1, 0, 1, 1, 1};
	static const int dc[8] = {1, 1, 0, -1, -1, -1, 0, 1};
	const int64_t r0 = r.front().row, c0 = r.front().cb;
	int64_t pr = r0, pc = c0;
	int dir = 7;
	border.push_back({int32_t(pr), int32_t(pc), int32_t(pc)});
	// Upper bound on the number of steps, so the trace ends even if the stop condition below is
	// not met.
	const size_t limit = size_t(4 * runs_area(r) + 8);
	for (size_t step = 0; step < limit; step++) {
		// Resumes the search just past the direction of the previous pixel, which keeps the trace
		// on the outer side. The initial dir of 7 gives start 5, down-left, since no pixel of the
		// part lies above the first one or to its left.
		int start = (dir % 2 == 0) ? (dir + 7) % 8 : (dir + 6) % 8;
		int found = -1;
		for (int k = 0; k < 8; k++) {
			int d = (start + k) % 8;
			if (runs_contain(r, pr + dr[d], pc + dc[d])) {
				found = d;
				break;
			}
		}
		if (found < 0)
			break; // a single pixel
		dir = found;
		pr += dr[dir];
		pc += dc[dir];
		border.push_back({int32_t(pr), int32_t(pc), int32_t(pc)});
		// Stop when the first step repeats: P(n) == P1 and P(n-1) == P0.
		size_t n = border.size();
		// Returning to the first pixel is not enough, because a border can pass through it more
		// than once. A 2x2 block yields six entries, the last two repeating the first two, and is
		// cut to four.
		if (n >= 4 && border[n - 1] == border[1] && border[n - 2] == border[0]) {
			border.resize(n - 2);
			break;
		}
	}
	return border;
}

} // namespace HalconCpp::detail
