#!/usr/bin/env bash
# Checks README.md's copy of the user's guide, its section "Using the
# plug-in", against the guide as the build configures it:
#
#   readme-guide.sh USER-GUIDE.txt README.md
#
# The README says the same things in Markdown, in its own words and tables,
# so the check compares what goes stale when the product changes: the
# section titles, the packages' names, the files a package holds, the info
# text, the commands shown, the macro names, the examples and their answers,
# and every version number. In the guide given, the info text's two build
# settings may still be the placeholders @VOQ_AUTHOR_NOTICE@ and
# @VOQ_CONTACT_ADDRESS@; any text stands for them.
set -uo pipefail
export LC_ALL=C

guide=$1
readme=$2
failures=0

# same WHAT GUIDE_SIDE README_SIDE: the two texts, line for line.
same() {
  if [ "$2" = "$3" ] && [ -n "$2" ]; then
    echo "ok   $1"
  else
    echo "FAIL $1 (- the guide, + README.md)"
    diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") | sed -n 's/^</  -/p; s/^>/  +/p'
    failures=$((failures + 1))
  fi
}

section="$(awk '/^## Using the plug-in$/ { on = 1; next } on && /^## / { exit } on' "$readme")"
if [ -z "$section" ]; then
  echo "FAIL README.md has no section \"## Using the plug-in\""
  exit 1
fi

# The rows of the README table with this header line, cells split by tabs,
# without the code marks.
readme_table() {
  awk -v header="$1" '
    $0 == header { on = 1; getline; next }
    on && !/^\|/ { exit }
    on {
      sub(/^\| */, ""); sub(/ *\|$/, ""); gsub(/ *\| */, "\t"); gsub(/`/, "")
      print
    }' <<<"$section"
}

same "section titles" \
  "$(awk 'prev != "" && /^-+$/ { sub(/^[0-9]+\. /, "", prev); print prev } { prev = $0 }' "$guide")" \
  "$(sed -n 's/^### //p' <<<"$section")"

same "packages" \
  "$(sed -n 's/^  \(VOQ_MBM-[^ ]*\.zip\)  *\(for \)\{0,1\}/\1\t/p' "$guide")" \
  "$(readme_table '| Package | For |')"

holds="$(awk '/^Each package holds:/ { on = 1; next } on && /^  [^ ]/ { print $1; seen = 1; next }
              on && seen && /^[^ ]/ { exit }' "$guide")"
present=""
for file in $holds; do
  if grep '^Each package holds' <<<"$section" | grep -qF "\`$file\`"; then present+="$file"$'\n'; fi
done
same "the files a package holds" "$holds" "${present%$'\n'}"

# The info text: the guide's lines, a placeholder matching any text.
guide_info="$(awk '/^It prints:/ { on = 1; next } on && /^  / { sub(/^  /, ""); print; seen = 1; next }
                   on && seen { exit }' "$guide")"
readme_info="$(awk 'on == 2 && /^```/ { exit } on == 2 { print } on == 1 && /^```/ { on = 2 } /^prints$/ { on = 1 }' \
  <<<"$section")"
matched=""
while IFS= read -r line && IFS= read -r shown <&3; do
  if [[ "$line" =~ ^(.*)@VOQ_[A-Z_]+@(.*)$ ]] && [[ "$shown" == "${BASH_REMATCH[1]}"?*"${BASH_REMATCH[2]}" ]]; then
    matched+="$line"$'\n'
  else
    matched+="$shown"$'\n'
  fi
done < <(printf '%s\n' "$guide_info") 3< <(printf '%s\n' "$readme_info")
[ "$(grep -c '' <<<"$guide_info")" = "$(grep -c '' <<<"$readme_info")" ] || matched+="(line count)"
same "the info text" "$guide_info" "${matched%$'\n'}"

# The commands: set apart or quoted in the guide; in a code block or code
# marks in the README.
commands="$( (sed -n 's/^  \(tbphost .*\|mbmpublish .*\)$/\1/p' "$guide"
  grep -o '"tbphost [^"]*"' "$guide" | tr -d '"') | sort -u)"
shown=""
while IFS= read -r command; do
  if grep -qxF -- "$command" <<<"$section" || grep -qF -- "\`$command\`" <<<"$section"; then
    shown+="$command"$'\n'
  fi
done <<<"$commands"
same "the commands" "$commands" "${shown%$'\n'}"

same "the macros" \
  "$(awk '/in this order:/ { on = 1; next } on && /^  [A-Z_]+ / { print $1; seen = 1; next } on && seen { exit }' "$guide")" \
  "$(readme_table '| Macro | Parameters | Result |' | cut -f 1)"

# The examples: call and answer; the guide aligns its calls with blanks.
same "the examples" \
  "$(awk '/^Examples,/ { on = 1; next } on && /^  [A-Z_]/ { print; seen = 1; next } on && seen { exit }' "$guide" |
    sed 's/^  \(.*[^ ]\)   *\([^ ].*\)$/\1\t\2/' | awk -F'\t' '{ gsub(/ +/, " ", $1); print $1 "\t" $2 }')" \
  "$(readme_table '| Macro and parameters | Result |')"

# Version numbers: in the section only those of the guide; in the whole
# README, the packages' names only with the guide's version.
guide_versions="$(grep -oE '[0-9]+\.[0-9]+\.[0-9]+(\.[0-9]+)?' "$guide" | sort -u)"
package_version="$(sed -n 's/^  VOQ_MBM-\([0-9.]*\)-.*\.zip .*/\1/p' "$guide" | sort -u)"
same "version numbers in the section" "$guide_versions" \
  "$(grep -oE '[0-9]+\.[0-9]+\.[0-9]+(\.[0-9]+)?' <<<"$section" | sort -u)"
same "packages' versions in README.md" "$package_version" \
  "$(grep -oE 'VOQ_MBM-[0-9][0-9.]*[0-9]-' "$readme" | sed 's/^VOQ_MBM-//; s/-$//' | sort -u)"

if [ $failures -ne 0 ]; then
  echo "$failures difference(s) between README.md and the user's guide"
  exit 1
fi
