// The world script runner: lines, comments, statements and argument classes, observed through
// a command table that records every call.
#include "world_fixture.h"

#include <gmock/gmock.h>

namespace {

using world_testing::WorldTest;

struct Call {
    std::string command;
    int count;
    std::vector<WorldArg> args;  // all MAX_WORLD_ARGS records the handler saw
};

std::vector<Call> Calls;

template <int Index>
int Record(int count, WorldArg* args)
{
    static const char* const NAMES[] = {"a", "b", "c", "d", "x", "sphere", "abcdefghijklmnopqrstuvwxyz01234"};
    Calls.push_back({NAMES[Index], count, std::vector<WorldArg>(args, args + MAX_WORLD_ARGS)});
    return 0;
}

const WorldCommand RECORDING_TABLE[] = {
    {"a", Record<0>}, {"b", Record<1>}, {"c", Record<2>}, {"d", Record<3>}, {"x", Record<4>},
    {"sphere", Record<5>}, {"abcdefghijklmnopqrstuvwxyz01234", Record<6>}, {"", nullptr},
};

class ScriptTest : public WorldTest {
protected:
    std::vector<Call> Run(const std::string& script)
    {
        Calls.clear();
        WriteData("script.wor", script);
        EXPECT_EQ(RunWorldScriptWith("script.wor", RECORDING_TABLE), 1);
        return Calls;
    }

    // The names of the commands a script called, in order.
    std::vector<std::string> Names(const std::string& script)
    {
        std::vector<std::string> names;
        for (const Call& c : Run(script)) {
            names.push_back(c.command);
        }
        return names;
    }
};

struct ArgCase {
    const char* statement;
    const char* text;
    int32_t intValue;
    float floatValue;
};

TEST_F(ScriptTest, EachArgumentClassHasItsReadings)
{
    const ArgCase cases[] = {
        {"x(1.5)", "1.5", 1, 1.5f},
        {"x(010)", "010", 8, 10.0f},        // octal integer, decimal float
        {"x(0x1F)", "0x1F", 31, 0.0f},      // hexadecimal has no float reading
        {"x(0x)", "0x", 0, 0.0f},
        {"x(0xFF808080)", "0xFF808080", int32_t(0xFF808080u), 0.0f},  // a colour keeps its bits
        {"x(0x1FFFFFFFF)", "0x1FFFFFFFF", 2147483647, 0.0f},           // wider than 32 bits
        {"x(1e3)", "1e3", 1, 1000.0f},
        {"x(-)", "-", 0, 0.0f},             // a number of one sign
        {"x(+12)", "+12", 12, 12.0f},
        {"x(-7)", "-7", -7, -7.0f},
        {"x(2.5f)", "2.5f", 2, 2.5f},
        {"x(12abc)", "12abc", 0, 0.0f},     // a word, whatever its first digits say
        {"x(\"abc\")", "abc", 0, 0.0f},
        {"x(\"12\")", "12", 0, 0.0f},       // quoted digits stay text
        {"x(\"a\"b\")", "a\"b", 0, 0.0f},   // cut at the last quote
        {"x(\"open)", "open", 0, 0.0f},
        {"x(Word)", "Word", 0, 0.0f},
        {"x(  spaced out \t)", "spaced out", 0, 0.0f},
        {"x()", "", 0, 0.0f},
    };
    for (const ArgCase& c : cases) {
        SCOPED_TRACE(c.statement);
        std::vector<Call> calls = Run(std::string(c.statement) + "\n");
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].count, 1);
        EXPECT_STREQ(calls[0].args[0].text, c.text);
        EXPECT_EQ(calls[0].args[0].intValue, c.intValue);
        EXPECT_FLOAT_EQ(calls[0].args[0].floatValue, c.floatValue);
    }
}

TEST_F(ScriptTest, CommandNamesIgnoreCaseAndArgumentsKeepIt)
{
    std::vector<Call> calls = Run("sphere(a,b,c)\nSPHERE(A,b,C)\n  SpHeRe  (Q)\n");
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].command, "sphere");
    EXPECT_EQ(calls[1].command, "sphere");
    EXPECT_EQ(calls[1].count, 3);
    EXPECT_STREQ(calls[1].args[0].text, "A");
    EXPECT_STREQ(calls[1].args[1].text, "b");
    EXPECT_STREQ(calls[1].args[2].text, "C");
    EXPECT_STREQ(calls[2].args[0].text, "Q");
}

TEST_F(ScriptTest, StatementsCommentsAndBlankLines)
{
    struct LineCase {
        const char* script;
        std::vector<std::string> called;
    };
    const LineCase cases[] = {
        {"a(1); b(2)\n", {"a", "b"}},
        {"a(1);b(2);c(3)\n", {"a", "b", "c"}},
        {"a(1); // note\n", {"a"}},
        {"a(1);\n", {"a"}},
        {"a(1)\r\nb(2)\r\n", {"a", "b"}},
        {"a(1)\nb(2)", {"a", "b"}},                                // no line end at the end
        {"/* a(1) */\nb(1)\n  */ c(1)\nd(1)\n", {"d"}},            // only "*/" at a line start closes
        {"a(1) /* b(1)\nc(1)\n", {"a", "c"}},                      // markers inside a line are text
        {"/* never closed\na(1)\n", {}},
        {"// a(1)\n   // b(1)\nc(1)\n", {"c"}},
        {"\n   \n\t\t\n\f\nd(1)\n", {"d"}},
        {"nocall\n(1)\n   (2)\nzzz(1)\nd(1)\n", {"d"}},              // no parentheses, no name, unknown
        {"a(1; b(2)\n", {"a"}},                                    // ")" only in the second statement
        {"d 1)\n", {}},                                            // no "("
        {"a(1); b(2, 3); c(4, 5)\n", {"a", "b", "c"}},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(Names(c.script), c.called);
    }
}

TEST_F(ScriptTest, CommasOfAFollowingStatementStayWithIt)
{
    std::vector<Call> calls = Run("a(1, 2); b(3, 4)\n");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].count, 2);
    EXPECT_EQ(calls[0].args[1].intValue, 2);
    EXPECT_EQ(calls[1].count, 2);
    EXPECT_EQ(calls[1].args[0].intValue, 3);
    EXPECT_EQ(calls[1].args[1].intValue, 4);
}

TEST_F(ScriptTest, AtMostTenArgumentsReachTheHandler)
{
    std::vector<Call> calls = Run("a(1,2,3,4,5,6,7,8,9,10,11,12); b(5)\n");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].count, 10);
    for (int i = 0; i < 10; i++) {
        EXPECT_EQ(calls[0].args[i].intValue, i + 1);
    }
    EXPECT_EQ(calls[1].command, "b");

    // Arguments not written read as cleared records, also after a longer statement.
    calls = Run("a(1,2,3,4,5,6,7,8,9,10)\nb(7)\n");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].count, 1);
    for (int i = 1; i < MAX_WORLD_ARGS; i++) {
        EXPECT_STREQ(calls[1].args[i].text, "");
        EXPECT_EQ(calls[1].args[i].intValue, 0);
    }
}

TEST_F(ScriptTest, LongNamesAndArgumentsAreCutTo31Characters)
{
    const std::string longArg(60, 'q');
    std::vector<Call> calls = Run("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789(" + longArg + ")\n");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].command, "abcdefghijklmnopqrstuvwxyz01234");
    EXPECT_EQ(std::string(calls[0].args[0].text), longArg.substr(0, 31));

    // The rest of a line longer than the line buffer is passed over, never run as a line of
    // its own, whatever the line end.
    const std::string padding(300, ' ');
    EXPECT_THAT(Names("a(1)" + padding + "\nb(1)\n"), ::testing::ElementsAre("a", "b"));
    EXPECT_THAT(Names("a(1)" + padding + "b(1)\r\nc(1)\n"), ::testing::ElementsAre("a", "c"));
    EXPECT_THAT(Names("// " + padding + "d(1)\nc(1)"), ::testing::ElementsAre("c"));
}

// What the report lists for each kind of line: the line, the statement as written and why.
TEST_F(ScriptTest, TheReportNamesLineStatementAndReason)
{
    struct Entry {
        int line;
        std::string statement;
        std::string reason;
    };
    const struct {
        std::string script;
        int statements;
        std::vector<Entry> entries;
    } cases[] = {
        {"a(1)\n\n  b(2, 3)   \n", 2, {{1, "a(1)", "the command failed"}, {3, "b(2, 3)", "the command failed"}}},
        {"nocall\nzz(1)\n   (2)\nd 1)\nd(1\n", 0,
         {{1, "nocall", "not a statement: there is no \"(\""},
          {2, "zz(1)", "no command named \"zz\""},
          {3, "(2)", "not a statement: no command before \"(\""},
          {4, "d 1)", "not a statement: there is no \"(\""},
          {5, "d(1", "not a statement: there is no \")\""}}},
        // A note after the last statement is no statement left out; other text is.
        {"a(1); // why\nb(1); zz\n", 2,
         {{1, "a(1)", "the command failed"}, {2, "b(1)", "the command failed"},
          {2, "zz", "not a statement: there is no \"(\""}}},
        {"/* a(1)\n*/ b(1)\nc(1) " + std::string(300, '-') + "\n", 1,
         {{3, "c(1) " + std::string(90, '-'), "longer than 254 characters; the rest of the line is ignored"},
          {3, "c(1)", "the command failed"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        ASSERT_TRUE(LoadNothing());  // a new report, of its one statement
        Run(c.script);
        const WorldFailures* f = GetWorldFailures();
        EXPECT_EQ(f->statements, 1 + c.statements);
        ASSERT_EQ(f->kept, int(c.entries.size()));
        for (int i = 0; i < f->kept; i++) {
            EXPECT_EQ(f->failure[i].line, c.entries[i].line) << i;
            EXPECT_EQ(f->failure[i].statement, c.entries[i].statement) << i;
            EXPECT_EQ(f->failure[i].reason, c.entries[i].reason) << i;
        }
    }
}

TEST_F(ScriptTest, ScriptsThatAreNoWorldFailTheLoadWithTheirReason)
{
    const struct {
        std::string script;
        int line;
        const char* reason;
    } cases[] = {
        {"", 0, "no statement in the script: it is empty"},
        {"\r\r\r\n \t\n", 0, "no statement in the script: it has only blank lines"},
        {"// a(1)\n/*\nb(1)\n", 0, "no statement in the script: it has only comments"},
        {"hello, world\n", 0, "no statement in the script: no line of it names a command"},
        {std::string("staticlights(1)\n\nx\0y", 20), 3, "not a text file: byte 0x00"},
        {"staticlights(1)\x7f\n", 1, "not a text file: byte 0x7F"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_FALSE(LoadScript(c.script));
        const WorldFailures* f = GetWorldFailures();
        EXPECT_EQ(f->loadFailureLine, c.line);
        EXPECT_STREQ(f->loadFailure, c.reason);
        SceneObject* first = nullptr;
        EXPECT_EQ(GetSceneObjects(&first), 0) << "nothing stays loaded";
    }
    // Bytes beyond ASCII are text (a comment in another language).
    EXPECT_TRUE(LoadScript("// caf\xc3\xa9\nstaticlights(1)\n"));
    EXPECT_STREQ(GetWorldFailures()->loadFailure, "");
}

TEST_F(ScriptTest, MissingScriptFails)
{
    EXPECT_EQ(RunWorldScriptWith("nosuch.wor", RECORDING_TABLE), 0);
    EXPECT_EQ(RunWorldScript("nosuch.wor"), 0);
    EXPECT_EQ(LoadWorld(), 0);  // no levelone.wor
    EXPECT_STREQ(GetWorldFailures()->loadFailure, "no such file");
    SceneObject* first = nullptr;
    EXPECT_EQ(GetSceneObjects(&first), 0);
}

TEST(TrimSpaces, RemovesWhiteSpaceFromBothEnds)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"  abc  ", "abc"}, {"\t\r\n\v\fa b\f\v\n\r\t", "a b"}, {"", ""}, {" \t ", ""}, {"x", "x"},
    };
    for (const auto& c : cases) {
        char buffer[32];
        CopyString(buffer, sizeof buffer, c.in);
        EXPECT_EQ(TrimSpaces(buffer), int(std::strlen(c.out)));
        EXPECT_STREQ(buffer, c.out);
    }
}

} // namespace
