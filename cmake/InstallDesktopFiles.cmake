# Runs at install time (cmake --install): writes the desktop entry and the host's systemd user
# unit from their templates, with the paths of the prefix being installed to. Expects
# ZEL_APP_ID, ZEL_PROGRAM_NAME, ZEL_DESKTOP_TEMPLATE and ZEL_UNIT_TEMPLATE.

get_filename_component(zel_prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE BASE_DIR "$ENV{PWD}")

# A desktop entry's Exec argument: quoted, with '"', '`', '$' and '\' escaped inside the quotes,
# every '\' doubled again for the key's string value, and '%' written as "%%".
function(zel_desktop_exec_argument path out)
    string(REPLACE "\\" "\\\\" p "${path}")
    string(REPLACE "\"" "\\\"" p "${p}")
    string(REPLACE "`" "\\`" p "${p}")
    string(REPLACE "$" "\\$" p "${p}")
    string(REPLACE "\\" "\\\\" p "${p}")
    string(REPLACE "%" "%%" p "${p}")
    set(${out} "\"${p}\"" PARENT_SCOPE)
endfunction()

# A systemd command line's first word: quoted, '\' and '"' escaped, '%' (specifiers) and '$'
# (variables) doubled.
function(zel_unit_exec_argument path out)
    string(REPLACE "\\" "\\\\" p "${path}")
    string(REPLACE "\"" "\\\"" p "${p}")
    string(REPLACE "%" "%%" p "${p}")
    string(REPLACE "$" "$$" p "${p}")
    set(${out} "\"${p}\"" PARENT_SCOPE)
endfunction()

zel_desktop_exec_argument("${zel_prefix}/bin/${ZEL_APP_ID}" ZEL_DESKTOP_EXEC)
zel_unit_exec_argument("${zel_prefix}/bin/tolvar-zel" ZEL_UNIT_EXEC)

foreach(entry
        "${ZEL_DESKTOP_TEMPLATE}|share/applications/${ZEL_APP_ID}.desktop"
        "${ZEL_UNIT_TEMPLATE}|lib/systemd/user/tolvar-zel.service")
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 template)
    list(GET entry 1 destination)
    set(target "$ENV{DESTDIR}${zel_prefix}/${destination}")
    message(STATUS "Installing: ${target}")
    configure_file("${template}" "${target}" @ONLY)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${target}")
endforeach()
