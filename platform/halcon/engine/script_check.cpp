// Walks a Tcl script with Tcl's own parser, descending into the bodies of
// the control commands and into command substitutions.
#include "script_check.h"

#include <tcl.h>

#include <algorithm>
#include <cstring>

namespace hdevengine_standin {

namespace {

// Checks a Tcl script without running it. The walker splits a text into commands, checks each
// literal command name and its argument count through the caller's arity function, and calls
// itself for command substitutions and for the braced bodies of control commands. All levels share
// the list of calls and the procs defined so far, so the order of the walk matters. The first
// problem is recorded with its line, and false then travels up through every level.
unsigned lines_between(const char* from, const char* to)
{
	return static_cast<unsigned>(std::count(from, to, '\n'));
}

class Walker {
public:
	Walker(Tcl_Interp* interp, const ScriptCheck& check, std::vector<ScriptCall>& calls)
		: interp_(interp), check_(check), calls_(calls) {}

	// `line` is the line number of `start`, and every position is counted from there, so nested
	// scripts report lines of the outermost text.
	bool script(const char* start, int length, unsigned line)
	{
		const char* p = start;
		const char* end = start + length;
		while (p < end) {
			Tcl_Parse parse;
			if (Tcl_ParseCommand(interp_, p, static_cast<int>(end - p), 0, &parse) != TCL_OK) {
				const char* at = p;
				while (at < end && (*at == ' ' || *at == '\t' || *at == '\n' || *at == ';'))
					at++;
				return fail(line + lines_between(start, at),
					    Tcl_GetStringResult(interp_));
			}
			// Zero words means only blanks or comments were left; command() relies on having at
			// least one word.
			bool ok = parse.numWords == 0 ||
				  command(parse, line + lines_between(start, parse.commandStart));
			const char* next = parse.commandStart + parse.commandSize;
			// The tokens are released only after command() has read them, and before either way
			// out of the loop body.
			Tcl_FreeParse(&parse);
			if (!ok)
				return false;
			if (next <= p)
				break;
			p = next;
		}
		return true;
	}

	std::string error;
	unsigned error_line = 0;

private:
	// `start` and `size` cover the word as written, braces included, and point into the script.
	// `literal` stays empty for a word with substitutions, so such a word matches no keyword.
	struct Word {
		std::string literal;	// text when the word is a plain literal
		bool is_literal = false;
		bool braced = false;
		bool expanded = false;
		const char* start = nullptr;
		int size = 0;
	};

	bool fail(unsigned line, const std::string& what)
	{
		error = what;
		error_line = line;
		return false;
	}

	bool command(const Tcl_Parse& parse, unsigned line)
	{
		std::vector<Word> words;
		const Tcl_Token* tok = parse.tokenPtr;
		for (int w = 0; w < parse.numWords; w++) {
			Word word;
			word.start = tok->start;
			word.size = tok->size;
			word.expanded = tok->type == TCL_TOKEN_EXPAND_WORD;
			word.is_literal = tok->type == TCL_TOKEN_SIMPLE_WORD;
			word.braced = word.is_literal && tok->size > 0 && tok->start[0] == '{';
			if (word.is_literal)
				word.literal.assign(tok[1].start, static_cast<size_t>(tok[1].size));
			// Command substitutions anywhere in the word are scripts too.
			for (int i = 1; i <= tok->numComponents; i++) {
				const Tcl_Token& t = tok[i];
				// Cutting one character at each end removes the brackets: "[foo 1]" is walked as
				// "foo 1". These calls are recorded ahead of the command that contains them.
				if (t.type == TCL_TOKEN_COMMAND &&
				    !script(t.start + 1, t.size - 2,
					    line + lines_between(parse.commandStart, t.start)))
					return false;
			}
			// Tokens lie in one flat array, each word followed by its components. A word with 3
			// components takes 4 entries.
			tok += tok->numComponents + 1;
			words.push_back(std::move(word));
		}
		// A name built at run time cannot be looked up, so the command passes; its substitutions
		// have been walked above.
		if (!words[0].is_literal)
			return true;

		const std::string& name = words[0].literal;
		bool any_expanded = std::any_of(words.begin(), words.end(),
						[](const Word& w) { return w.expanded; });
		// Registered before the body is walked, so that a proc may call itself. Its calls are then
		// accepted with any number of arguments.
		if (name == "proc" && words.size() == 4 && words[1].is_literal)
			local_procs_.push_back(words[1].literal);
		int want = check_.arity(name);
		if (want == -2 && std::find(local_procs_.begin(), local_procs_.end(), name) != local_procs_.end())
			want = -1;
		if (want == -2 && !is_number(name))
			return fail(line, "unknown operator or procedure \"" + name + "\"");
		// The name itself is not an argument: "foo $a $b" has 3 words and 2 arguments. A word
		// expanded with {*} can stand for any number, so the count is not tested then.
		if (want >= 0 && !any_expanded && static_cast<int>(words.size()) - 1 != want)
			return fail(line, "\"" + name + "\" takes " + std::to_string(want) +
						  " arguments, not " + std::to_string(words.size() - 1));
		calls_.push_back({name, line});
		return bodies(parse, words, line);
	}

	// The arguments of control commands that are scripts themselves.
	bool bodies(const Tcl_Parse& parse, const std::vector<Word>& words, unsigned line)
	{
		const std::string& name = words[0].literal;
		std::vector<size_t> at;
		size_t n = words.size();
		// Collects the indices of the bodies and steps over the conditions. In "if c1 then b1
		// elseif c2 b2 else b3" the bodies are words 3, 6 and 8.
		if (name == "if") {
			size_t i = 2;
			while (i < n) {
				if (words[i].literal == "then")
					i++;
				at.push_back(i++);
				if (i < n && words[i].literal == "elseif") {
					i += 2;
				} else if (i < n && words[i].literal == "else") {
					at.push_back(i + 1);
					break;
				} else if (i < n) {
					// Tcl lets the word "else" be left out, so a further word here is the final
					// body.
					at.push_back(i);
					break;
				}
			}
		} else if (name == "while" && n == 3) {
			at = {2};
		} else if (name == "for" && n == 5) {
			at = {1, 3, 4};
		} else if ((name == "foreach" || name == "lmap") && n >= 4) {
			at = {n - 1};
		} else if ((name == "catch" || name == "time") && n >= 2) {
			at = {1};
		} else if (name == "try" && n >= 2) {
			at.push_back(1);
			// A handler takes four words with its body last, "finally" takes two. In "try b on
			// error m h finally f" the bodies are words 1, 5 and 7.
			for (size_t i = 2; i < n;) {
				if ((words[i].literal == "on" || words[i].literal == "trap") && i + 3 < n) {
					at.push_back(i + 3);
					i += 4;
				} else if (words[i].literal == "finally" && i + 1 < n) {
					at.push_back(i + 1);
					i += 2;
				} else {
					break;
				}
			}
		} else if (name == "proc" && n == 4) {
			at = {3};
		}
		for (size_t i : at) {
			// An index may lie past the end when the script stops after "else" or "then". Only a
			// braced word is certain to hold the body exactly as written.
			if (i >= n || !words[i].braced)
				continue;
			const Word& w = words[i];
			if (!script(w.start + 1, w.size - 2, line + lines_between(parse.commandStart, w.start)))
				return false;
		}
		return true;
	}

	static bool is_number(const std::string& s)
	{
		return !s.empty() && std::strspn(s.c_str(), "0123456789.+-eE") == s.size();
	}

	Tcl_Interp* interp_;
	const ScriptCheck& check_;
	std::vector<ScriptCall>& calls_;
	std::vector<std::string> local_procs_;
};

} // namespace

bool check_script(Tcl_Interp* interp, const std::string& script, const ScriptCheck& check,
		  std::vector<ScriptCall>& calls, std::string& error, unsigned& error_line)
{
	Walker walker(interp, check, calls);
	bool ok = walker.script(script.data(), static_cast<int>(script.size()), 1);
	// The parser leaves its message in the interpreter; the walker has its own copy by now, so the
	// result can be cleared.
	Tcl_ResetResult(interp);
	if (!ok) {
		error = walker.error;
		error_line = walker.error_line;
	}
	return ok;
}

} // namespace hdevengine_standin
