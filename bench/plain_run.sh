#!/bin/bash
# What a user would write instead of hook_chain: the same seven homes laid out by hand, the same
# nine tool runs one after another, and the same checks, in a plain shell script. compare.sh
# times it beside hook_chain. Usage: plain_run.sh /path/to/hux
# Prints one line per failed check and exits 1 if any failed.
set -u
hux=${1:?usage: plain_run.sh /path/to/hux}
root=$(mktemp -d "${TMPDIR:-/tmp}/plain_run.XXXXXX") || exit 1
trap 'rm -rf "$root"' EXIT
failed=0
fail() { echo "FAILED: $*"; failed=1; }

settings="{\"env\":{\"HUX\":\"$hux\",\"LIVE\":\"$hux live\"},\"hooks\":{}}"

# home NAME: a case home with the host's settings.
home() {
  local h=$root/$1
  mkdir -p "$h/.claude"
  printf '%s' "$settings" > "$h/.claude/settings.json"
  printf '%s' '{"ids":[],"last_used":""}' > "$h/.claude/LIVE_AGENT_IDS.json"
}

# perch NAME AGENT SESSION: the agent's perch in the home's data area.
perch() {
  local p=$root/$1/.qem/huxery/$2
  mkdir -p "$p/inbox"
  printf '{"hux_id":"%s","started":"12:00:00 PDT","mode":"listen","pid":%d,"session_id":"%s","state":"listener"}' \
    "$2" $$ "$3" > "$p/info.json"
  : > "$p/ready"
}

# hook NAME COMMAND SESSION [EVENT_SUFFIX]: runs a hook command; sets $out and $code.
hook() {
  local h=$root/$1
  out=$(HOME=$h USERPROFILE=$h QEM_HOME=$h/.qem HUX_SESSION_ID=$3 "$hux" "$2" \
        <<< "{\"session_id\":\"$3\"$4}" 2> "$h/stderr")
  code=$?
}
check() { hook "$1" hook-check "$2" ""; }
idle() { hook "$1" hook-idle "$2" ',"hook_event_name":"Stop"'; }

# full_hook_chain_deliver_check_idle
home chain; perch chain chain-agent test-session-chain-007
p=$root/chain/.qem/huxery/chain-agent
h=$root/chain
err=$(printf 'Chain test message\n' | HOME=$h USERPROFILE=$h QEM_HOME=$h/.qem "$hux" deliver chain-agent test-sender 2>&1 >/dev/null)
[ $? -eq 0 ] || fail "deliver should exit 0, stderr: $err"
[ -e "$p/.has-messages" ] || fail ".has-messages should be set after deliver"
check chain test-session-chain-007
[ $code -eq 0 ] || fail "chain hook-check exit $code"
[[ $out == *"Chain test message"* ]] || fail "hook-check should output the delivered message, got: $out"
[ ! -e "$p/.has-messages" ] || fail ".has-messages left"
[ ! -e "$p/.idle-ready" ] || fail ".idle-ready present"
idle chain test-session-chain-007
[ $code -eq 0 ] || fail "chain hook-idle exit $code"
[[ $out != *"Chain test message"* ]] || fail "hook-idle should NOT re-output already drained messages"
[ -e "$p/.idle-ready" ] || fail ".idle-ready should be set after hook-idle"

# hook_check_clears_idle_ready
home clears; perch clears idle-agent test-session-idle-003
p=$root/clears/.qem/huxery/idle-agent
: > "$p/.idle-ready"
check clears test-session-idle-003
[ $code -eq 0 ] || fail "clears: exit $code"
[ ! -e "$p/.idle-ready" ] || fail ".idle-ready should be cleared by hook-check (agent is busy)"

# hook_check_drains_pending_message
home drains; perch drains msg-agent test-session-msg-002
p=$root/drains/.qem/huxery/msg-agent
sqlite3 "$p/spool.db" "CREATE TABLE IF NOT EXISTS messages (
            id INTEGER PRIMARY KEY AUTOINCREMENT,
            from_id TEXT NOT NULL,
            body TEXT NOT NULL,
            created_at INTEGER NOT NULL,
            ttl_seconds INTEGER NOT NULL DEFAULT 0,
            delivered INTEGER NOT NULL DEFAULT 0
        );
INSERT INTO messages (from_id, body, created_at, ttl_seconds) VALUES ('friend', 'Hello from integration test', 0, 0);"
: > "$p/.has-messages"
check drains test-session-msg-002
[ $code -eq 0 ] || fail "hook-check should always exit 0"
[[ $out == *hookSpecificOutput* ]] || fail "hook-check should output hookSpecificOutput JSON, got: $out"
[[ $out == *"Hello from integration test"* ]] || fail "hook-check should include message body in output, got: $out"
[[ $out == *hux_messages* ]] || fail "hook-check should wrap messages in hux_messages XML, got: $out"
[ ! -e "$p/.has-messages" ] || fail ".has-messages sentinel should be cleared after hook-check drain"
counts=$(sqlite3 "$p/spool.db" "SELECT COUNT(*) FROM messages WHERE delivered = 1; SELECT COUNT(*) FROM messages WHERE delivered = 0;")
[ "$counts" = $'1\n0' ] || fail "spool counts delivered/pending: $counts"

# hook_check_no_messages_returns_empty
home empty; perch empty empty-agent test-session-empty-001
check empty test-session-empty-001
[ $code -eq 0 ] || fail "hook-check should always exit 0"
[[ -z ${out//[[:space:]]/} ]] || fail "hook-check with no messages should produce empty stdout, got: $out"

# hook_idle_leaves_messages_for_poll
home leaves; perch leaves idle-drain-agent test-session-idle-drain-005
p=$root/leaves/.qem/huxery/idle-drain-agent
printf '__REPLY_TO__:late-sender\nLate message for idle drain' > "$p/inbox/${EPOCHREALTIME/./}000-99999.msg"
idle leaves test-session-idle-drain-005
[ $code -eq 0 ] || fail "leaves: exit $code"
[ -z "$out" ] || fail "hook-idle should produce no stdout (Stop has no hookSpecificOutput), got: $out"
msgs=("$p"/inbox/*.msg)
[ ${#msgs[@]} -eq 1 ] && [ -e "${msgs[0]}" ] || fail "inbox message should remain for poll to deliver"
[ -e "$p/.idle-ready" ] || fail ".idle-ready should be set after hook-idle completes"

# hook_idle_sets_idle_ready
home sets; perch sets idle-set-agent test-session-idle-004
p=$root/sets/.qem/huxery/idle-set-agent
idle sets test-session-idle-004
[ $code -eq 0 ] || fail "hook-idle should always exit 0"
[ -e "$p/.idle-ready" ] || fail ".idle-ready should be set by hook-idle"

# session_cache_populated_on_lookup
home cache; perch cache cache-agent test-session-cache-006
cache=$root/cache/.qem/huxery/.session-cache
check cache test-session-cache-006
[ $code -eq 0 ] || fail "cache: exit $code"
if [ -e "$cache" ]; then
  text=$(< "$cache")
  [[ $text == *test-session-cache-006* ]] || fail "session cache should contain the session_id, got: $text"
  [[ $text == *cache-agent* ]] || fail "session cache should map session_id to hux_id, got: $text"
else
  fail "session cache should be populated after hook-check lookup"
fi

exit $failed
