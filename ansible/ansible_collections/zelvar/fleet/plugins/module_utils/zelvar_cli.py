# -*- coding: utf-8 -*-
# Runs the zelvar command line on the managed host and reads the one JSON document it prints.
# Kept free of Ansible imports: a module object is passed in, so the unit tests can use a fake.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import os

# zelvar's exit codes (docs/cli.md, "Exit status").
EXIT_OK = 0
EXIT_SOME_FAILED = 1
EXIT_BAD_INPUT = 2
EXIT_CACHE_FAILED = 3
EXIT_NO_NETWORK = 4
EXIT_OUTPUT_FAILED = 5
EXIT_NO_ANSWER = 6
EXIT_LIMIT_CUT = 7

# The settings suboptions and the environment variables zelvar reads them from.
SETTING_VARIABLES = {
    'config_home': 'XDG_CONFIG_HOME',
    'discovery_port': 'ZELVAR_DISCOVERY_PORT',
    'scan_targets': 'ZELVAR_SCAN_TARGETS',
    'scan_limit': 'ZELVAR_SCAN_LIMIT',
    'parallel': 'ZELVAR_PARALLEL',
    'cache_folder': 'ZELVAR_CACHE_DIR',
    'debug': 'ZELVAR_DEBUG',
}

# Secrets reach zelvar through its environment only: never on its command line, where any local
# user could read them.
SECRET_VARIABLES = {
    'discovery_key': 'ZELVAR_DISCOVERY_KEY',
    'discovery_iv': 'ZELVAR_DISCOVERY_IV',
    'power_credential_v1': 'ZELVAR_POWER_CREDENTIAL_V1',
    'power_credential_v2': 'ZELVAR_POWER_CREDENTIAL_V2',
}


def common_options():
    """The options every module of the collection takes."""
    options = dict(
        zelvar_path=dict(type='str', default='zelvar'),
        cache=dict(type='path'),
        settings=dict(
            type='dict',
            options=dict(
                config_home=dict(type='path'),
                discovery_port=dict(type='int'),
                scan_targets=dict(type='list', elements='str'),
                scan_limit=dict(type='int'),
                parallel=dict(type='int'),
                cache_folder=dict(type='path'),
                debug=dict(type='bool'),
            ),
        ),
    )
    for name in SECRET_VARIABLES:
        options[name] = dict(type='str', no_log=True)
    return options


def environment(params):
    """The variables zelvar runs with, from the common options."""
    env = {}
    settings = params.get('settings') or {}
    for name, variable in SETTING_VARIABLES.items():
        value = settings.get(name)
        if value is None:
            continue
        if name == 'scan_targets':
            value = ', '.join(value)
        elif name == 'debug':
            value = '1' if value else '0'
        env[variable] = str(value)
    for name, variable in SECRET_VARIABLES.items():
        if params.get(name) is not None:
            env[variable] = params[name]
    return env


class ZelvarResult(object):
    """One run: exit code, the JSON document (a dict), stderr."""

    def __init__(self, rc, document, stderr):
        self.rc = rc
        self.document = document
        self.stderr = stderr

    @property
    def ok(self):
        return self.rc == EXIT_OK

    @property
    def message(self):
        error = self.document.get('error') if isinstance(self.document, dict) else None
        if isinstance(error, dict) and error.get('message'):
            return error['message']
        lines = [line for line in self.stderr.splitlines() if line.strip()]
        return lines[0] if lines else 'exit status %d' % self.rc


class Zelvar(object):
    """zelvar on the managed host, with the module's common options."""

    def __init__(self, module):
        self.module = module
        params = module.params
        self.cache = params.get('cache')
        self.env = environment(params)
        self.path = self._executable(params.get('zelvar_path') or 'zelvar')

    def _executable(self, path):
        if '/' in path:
            if not (os.path.isfile(path) and os.access(path, os.X_OK)):
                self.module.fail_json(msg='zelvar_path %s is not an executable file' % path)
            return path
        found = self.module.get_bin_path(path)
        if not found:
            self.module.fail_json(msg='%s was not found on the PATH of the managed host; '
                                      'set zelvar_path' % path)
        return found

    def run(self, args):
        argv = [self.path, '--json']
        if self.cache:
            argv += ['--cache', self.cache]
        argv += list(args)
        # No expansion of "~" or "$VAR": tags and serial numbers are passed as they are.
        rc, out, err = self.module.run_command(argv, environ_update=self.env, check_rc=False,
                                               expand_user_and_vars=False)
        try:
            document = json.loads(out)
        except ValueError:
            document = None
        if not isinstance(document, dict):
            # Only exit 5 (stdout refused) comes without a document.
            self.module.fail_json(msg='zelvar printed no JSON document (exit status %d): %s'
                                      % (rc, ZelvarResult(rc, {}, err).message),
                                  rc=rc, stderr=err)
        return ZelvarResult(rc, document, err)

    def fail(self, result, prefix='', **extra):
        self.module.fail_json(msg=prefix + result.message, rc=result.rc,
                              stderr=result.stderr, **extra)

    def warn_stderr(self, result):
        """zelvar's warnings of a run that succeeded, as task warnings."""
        for line in result.stderr.splitlines():
            if line.strip():
                self.module.warn(line)

    def cache_missing(self):
        """True when the cache file zelvar would use does not exist yet."""
        path = self.cache
        if not path:
            config = self.run(['config'])
            if not config.ok:
                return False
            path = config.document.get('cache')
        return bool(path) and not os.path.exists(path)

    def devices(self, search=None, missing_is_empty=False):
        """The cached devices (`zelvar list [SEARCH]`), a missing cache as none if asked."""
        result = self.run(['list'] + (['--', search] if search else []))
        if result.ok:
            return result.document.get('devices', [])
        if missing_is_empty and result.rc == EXIT_CACHE_FAILED and self.cache_missing():
            return []
        self.fail(result, 'the cache could not be read: ')

    def show(self, serial):
        """One device's row, or None when it is not cached (or there is no cache yet)."""
        result = self.run(['show', '--', serial])
        if result.ok:
            return result.document
        if result.rc == EXIT_SOME_FAILED:
            return None
        if result.rc == EXIT_CACHE_FAILED and self.cache_missing():
            return None
        self.fail(result)
