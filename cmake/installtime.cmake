# Helpers of the install script: included at install time, when the prefix
# is known.
cmake_policy(VERSION 3.25)

# A value of type string in a desktop entry: backslash, newline, tab and
# carriage return written as escapes.
function(ka_desktop_string out value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\n" "\\n" value "${value}")
  string(REPLACE "\t" "\\t" value "${value}")
  string(REPLACE "\r" "\\r" value "${value}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# The Exec value that runs `program` with no argument: the path quoted, with
# `"`, `` ` ``, `$` and `\` escaped by a backslash and `%` doubled, then
# the whole written as a string value (so `$` ends up as `\\$`). GLib looks
# the first word up before it turns `%%` back into `%`: a path holding `%`
# is handed to env, whose name holds none.
function(ka_desktop_exec out program)
  set(runner)
  if(program MATCHES "%")
    set(runner "/usr/bin/env ")
  endif()
  string(REPLACE "\\" "\\\\" program "${program}")
  string(REPLACE "\"" "\\\"" program "${program}")
  string(REPLACE "`" "\\`" program "${program}")
  string(REPLACE "$" "\\$" program "${program}")
  string(REPLACE "%" "%%" program "${program}")
  ka_desktop_string(value "${runner}\"${program}\"")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# Every folder from `path`'s own folder up to, not including, `top`.
function(ka_parent_folders out path top)
  set(folders)
  get_filename_component(dir "${path}" DIRECTORY)
  while(dir MATCHES "^/" AND NOT dir STREQUAL top AND NOT dir STREQUAL "/")
    string(FIND "${dir}/" "${top}/" at)
    if(NOT at EQUAL 0)
      break()
    endif()
    list(APPEND folders "${dir}")
    get_filename_component(dir "${dir}" DIRECTORY)
  endwhile()
  set(${out} "${folders}" PARENT_SCOPE)
endfunction()

# The folders of `relative` (paths below `prefix`) and above them, up to
# the prefix, that exist under DESTDIR.
function(ka_existing_folders out prefix)
  set(found)
  foreach(rel IN LISTS ARGN)
    ka_parent_folders(chain "${prefix}/${rel}/-" "${prefix}")
    foreach(dir IN LISTS chain)
      if(IS_DIRECTORY "$ENV{DESTDIR}${dir}")
        list(APPEND found "${dir}")
      endif()
    endforeach()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# Writes `record`: the folders holding the installed `files` that did not
# exist before (`before`), with those an earlier install recorded, deepest
# first. The uninstall removes them once empty.
function(ka_record_folders record prefix before files)
  set(made)
  if(EXISTS "$ENV{DESTDIR}${record}")
    file(STRINGS "$ENV{DESTDIR}${record}" made)
  endif()
  foreach(f IN LISTS files)
    ka_parent_folders(chain "${f}" "${prefix}")
    foreach(dir IN LISTS chain)
      if(NOT dir IN_LIST before)
        list(APPEND made "${dir}")
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES made)
  # A folder sorts after each folder above it.
  list(SORT made ORDER DESCENDING)
  list(JOIN made "\n" text)
  file(WRITE "$ENV{DESTDIR}${record}" "${text}\n")
endfunction()
