# -*- coding: utf-8 -*-
# The rules the modules decide by (plugins/module_utils/device_rules.py).

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import unittest

from ansible_collections.zelvar.fleet.plugins.module_utils import device_rules as rules


def device(sn, **fields):
    row = dict(sn=sn, ip='10.0.0.1', manufacturer='Zelvar', model='ZV-100', agentVersion='2.0.1',
               tags='', lastActivity='')
    row.update(fields)
    return row


class TagTextTest(unittest.TestCase):
    def test_split_and_join(self):
        self.assertEqual(rules.split_tags('lab;rack3;'), ['lab', 'rack3'])
        self.assertEqual(rules.split_tags('lab;;rack3'), ['lab', 'rack3'])
        self.assertEqual(rules.split_tags(''), [])
        self.assertEqual(rules.join_tags(['lab', 'rack3']), 'lab;rack3;')
        self.assertEqual(rules.join_tags([]), '')

    def test_replace_wants_exactly_the_tags(self):
        self.assertEqual(rules.wanted_tag_text('lab;', ['rack3', 'lab'], 'replace'),
                         ('rack3;lab;', None))
        self.assertEqual(rules.wanted_tag_text('lab;', [], 'replace'), ('', None))

    def test_no_tags_keeps_the_text(self):
        self.assertEqual(rules.wanted_tag_text('lab;rack3', None, 'append'), ('lab;rack3', None))

    def test_append_adds_only_missing_tags_once(self):
        text, missing = rules.wanted_tag_text('lab;', ['rack3', 'lab', 'rack3', 'spare'], 'append')
        self.assertEqual((text, missing), ('lab;rack3;spare;', ['rack3', 'spare']))
        # The second run finds every tag there and wants nothing.
        self.assertEqual(rules.wanted_tag_text(text, ['rack3', 'lab', 'spare'], 'append'),
                         (text, []))

    def test_append_keeps_text_written_elsewhere(self):
        # An imported text without the closing ";" is completed, as zelvar tag --append does.
        self.assertEqual(rules.wanted_tag_text('lab', ['x'], 'append'), ('lab;x;', ['x']))
        self.assertEqual(rules.wanted_tag_text('lab', ['lab'], 'append'), ('lab', []))
        self.assertEqual(rules.wanted_tag_text('', ['x'], 'append'), ('x;', ['x']))

    def test_tags_are_case_sensitive(self):
        self.assertEqual(rules.wanted_tag_text('Lab;', ['lab'], 'append'), ('Lab;lab;', ['lab']))

    def test_tag_problems(self):
        self.assertIsNone(rules.tag_problem('rack 3'))
        self.assertIsNotNone(rules.tag_problem('a;b'))
        self.assertIsNotNone(rules.tag_problem(''))
        self.assertIsNotNone(rules.tag_problem('a\0'))

    def test_tag_text_limit_counts_utf16_units_without_the_closing_semicolon(self):
        self.assertIsNone(rules.tag_text_problem('x' * 150 + ';'))
        self.assertIsNotNone(rules.tag_text_problem('x' * 151 + ';'))
        # U+1F600 takes two UTF-16 units, as zelvar counts it.
        self.assertIsNone(rules.tag_text_problem('\U0001F600' * 75 + ';'))
        self.assertIsNotNone(rules.tag_text_problem('\U0001F600' * 75 + 'x;'))


class InputRulesTest(unittest.TestCase):
    def test_serial(self):
        self.assertIsNone(rules.serial_problem('SN0042'))
        for bad in ('', ' SN', 'SN\t', 'SN\u00a0', 'S\0N', 'x' * 129):
            self.assertIsNotNone(rules.serial_problem(bad), repr(bad))
        self.assertIsNone(rules.serial_problem('x' * 128))

    def test_address(self):
        self.assertIsNone(rules.address_problem('10.0.0.42'))
        for bad in ('10.0.0', '10.0.0.256', 'host', '0.0.0.0', '255.255.255.255', '224.0.0.1',
                    '239.255.255.255', '::1'):
            self.assertIsNotNone(rules.address_problem(bad), bad)

    def test_image(self):
        self.assertEqual(rules.image_of(device('A', agentVersion='')), 'v1')
        self.assertEqual(rules.image_of(device('A', agentVersion=' ')), 'v2')
        self.assertEqual(rules.image_of(device('A', agentVersion='2.0.1')), 'v2')
        self.assertEqual(rules.hand_added('A', '10.0.0.1', 'x;', 'v1')['agentVersion'], '')
        self.assertEqual(rules.hand_added('A', '10.0.0.1', 'x;', 'v2')['agentVersion'], ' ')


class ScanChangesTest(unittest.TestCase):
    def test_nothing_new(self):
        before = [device('A', tags='lab;', lastActivity='2025-01-01 00:00:00')]
        heard = dict(device('A', tags='lab;', lastActivity='2025-01-01 00:00:00'), stored=True)
        self.assertEqual(rules.scan_changes(before, {'devices': [heard], 'notHeard': []}),
                         ([], [], []))

    def test_added_updated_removed(self):
        before = [device('A'), device('B'), device('C'), device('D')]
        document = {
            'devices': [dict(device('A'), stored=True),
                        dict(device('B', ip='10.0.0.9'), stored=True),
                        dict(device('E'), stored=True),
                        dict(device('F'), stored=False)],
            'notHeard': [dict(device('C'), removed=True), dict(device('D'), removed=False)],
        }
        self.assertEqual(rules.scan_changes(before, document), (['E'], ['B'], ['C']))

    def test_a_device_the_cache_did_not_take_changed_nothing(self):
        document = {'devices': [dict(device('A', ip='10.0.0.9'), stored=False)], 'notHeard': []}
        self.assertEqual(rules.scan_changes([device('A')], document), ([], [], []))


class ChoiceTest(unittest.TestCase):
    def test_serials_are_exact_and_in_order(self):
        cached = [device('SN10'), device('SN1'), device('SN2')]
        chosen, missing = rules.choose_by_serial(cached, ['SN2', 'SN1', 'sn1', 'SN2', 'SN'])
        self.assertEqual([row['sn'] for row in chosen], ['SN1', 'SN2'])
        self.assertEqual(missing, ['SN', 'sn1'])


class CsvTest(unittest.TestCase):
    def test_header_quoting_and_line_ends(self):
        text = rules.device_csv([device('A', model='X, "Y"', tags='lab;', agentVersion=' ')])
        self.assertEqual(text, 'serial,ip,manufacturer,model,agent_version,tags,last_activity\r\n'
                               'A,10.0.0.1,Zelvar,"X, ""Y"""," ",lab;,\r\n')

    def test_formula_guard(self):
        self.assertEqual(rules.guard_formula('=1+1'), "'=1+1")
        self.assertEqual(rules.guard_formula("'=1"), "''=1")
        self.assertEqual(rules.guard_formula("'x"), "'x")
        self.assertEqual(rules.guard_formula("''"), "''")
        self.assertEqual(rules.guard_formula('-'), "'-")
        self.assertEqual(rules.guard_formula('a=b'), 'a=b')
        text = rules.device_csv([device('A', model='@SUM(A1)')], raw=True)
        self.assertIn(',@SUM(A1),', text)


if __name__ == '__main__':
    unittest.main()
