# -*- coding: utf-8 -*-
# The options every module of zelvar.fleet takes.

from __future__ import absolute_import, division, print_function

__metaclass__ = type


class ModuleDocFragment(object):
    DOCUMENTATION = r'''
options:
  zelvar_path:
    description:
      - The C(zelvar) program on the managed host, a path or a name looked up on its C(PATH).
    type: str
    default: zelvar
  cache:
    description:
      - The device cache file on the managed host (C(zelvar --cache)).
      - Without it zelvar takes C($ZELVAR_CACHE), the C(cache.folder) setting, else C(cache.db)
        in the module's working folder; give it (or I(settings.cache_folder)) on every site.
    type: path
  settings:
    description:
      - Settings passed to zelvar through the environment variables it reads; they beat the
        settings files. Keys and credentials go in their own options below, never here.
      - Options left out keep what the settings files (or the built-in defaults) say.
    type: dict
    suboptions:
      config_home:
        description:
          - The folder that holds the user settings file C(zelvar/zelvar.conf)
            (C(XDG_CONFIG_HOME) for zelvar); per site, so that each site reads its own file.
        type: path
      discovery_port:
        description: The discovery port (C(ZELVAR_DISCOVERY_PORT)).
        type: int
      scan_targets:
        description:
          - Scan targets beyond the attached networks, addresses or ranges
            C(A.B.C.D/N) (C(ZELVAR_SCAN_TARGETS)).
        type: list
        elements: str
      scan_limit:
        description: The answer limit of a scan (C(ZELVAR_SCAN_LIMIT)).
        type: int
      parallel:
        description: Power requests in flight at once (C(ZELVAR_PARALLEL)).
        type: int
      cache_folder:
        description: The folder of C(cache.db) when I(cache) is not given (C(ZELVAR_CACHE_DIR)).
        type: path
      debug:
        description: zelvar's debug mode (C(ZELVAR_DEBUG=1)), which raises the default answer limit.
        type: bool
  discovery_key:
    description:
      - The discovery key (C(ZELVAR_DISCOVERY_KEY)), when the devices do not use the shipped one.
      - Passed through the environment, never logged or returned.
    type: str
  discovery_iv:
    description: The discovery IV (C(ZELVAR_DISCOVERY_IV)); as I(discovery_key).
    type: str
  power_credential_v1:
    description: The power credential of image v1 devices (C(ZELVAR_POWER_CREDENTIAL_V1)); as I(discovery_key).
    type: str
  power_credential_v2:
    description: The power credential of image v2 devices (C(ZELVAR_POWER_CREDENTIAL_V2)); as I(discovery_key).
    type: str
notes:
  - Runs C(zelvar --json) on the managed host, without a shell, and reads its one JSON document.
  - All modules of the collection are in the action group C(zelvar.fleet.zelvar), so
    C(module_defaults) with C(group/zelvar.fleet.zelvar) sets these options once for a play.
requirements:
  - The C(zelvar) command line of the Zelvar Utility Tool, the same version, on the managed host.
'''
