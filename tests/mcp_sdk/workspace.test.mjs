// vellix-mcp through the MCP SDK client on a rebuilt workspace: a copy of tests/fixtures/mcp/ws,
// rebuilt with the built `vellix`, with the server started in it. Tool calls reach the in-process
// answers, the session pin and the `vellix` child runs, as a real client drives them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { cpSync, existsSync, mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { McpError } from '@modelcontextprotocol/sdk/types.js';

const server = process.env.VELLIX_TEST_MCP_BIN;
const vellix = process.env.VELLIX_TEST_VELLIX_BIN;
const fixture = join(dirname(fileURLToPath(import.meta.url)), '..', 'fixtures', 'mcp', 'ws');
const callOptions = { timeout: 30_000 };

// Parts not yet in this build answer "... is not available in this build"; their expectations are
// marked pending rather than failed.
function markPendingIfUnbuilt(t, result) {
  if (result.isError && result.content[0].text.includes('not available in this build')) t.todo(result.content[0].text);
}

function rebuiltWorkspace(t) {
  const ws = realpathSync(mkdtempSync(join(tmpdir(), 'vellix-mcp-ws-')));
  t.after(() => rmSync(ws, { recursive: true, force: true }));
  cpSync(fixture, ws, { recursive: true });
  execFileSync(vellix, ['--workspace', ws, 'rebuild'], { stdio: 'pipe' });
  return ws;
}

async function call(client, name, args) {
  return client.callTool({ name, arguments: args }, undefined, callOptions);
}

test('a client drives a rebuilt workspace end to end', async (t) => {
  assert.ok(server && vellix, 'VELLIX_TEST_MCP_BIN and VELLIX_TEST_VELLIX_BIN name the built programs');
  const ws = rebuiltWorkspace(t);
  const transport = new StdioClientTransport({ command: server, args: [], cwd: ws, stderr: 'pipe' });
  const client = new Client({ name: 'vellix-sdk-workspace-test', version: '1.0.0' });
  await client.connect(transport, callOptions);

  let pinFile;
  await t.test('vellix_session current pins the active snapshot', async () => {
    const result = await call(client, 'vellix_session', { action: 'current' });
    assert.equal(result.isError, false);
    const session = result.structuredContent;
    assert.match(session.session_id, /^mcp-\d+-\d+$/);
    assert.equal(typeof session.active_snapshot, 'string');
    assert.equal(session.pinned_snapshot, session.active_snapshot);
    pinFile = join(ws, '.vellix', 'snapshots', 'sessions', `${session.session_id}.json`);
    assert.ok(existsSync(pinFile), `${pinFile} exists`);
  });

  await t.test('vellix_context search answers with hits', async () => {
    const result = await call(client, 'vellix_context', { action: 'search', query: 'transfer' });
    assert.equal(result.isError, false, result.content[0].text);
    assert.match(result.content[0].text, /^Vellix returned \d+ structured hit\(s\)\.$/);
    assert.ok(Array.isArray(result.structuredContent.hits));
  });

  await t.test('a query that looks like an option is searched for, not obeyed', async () => {
    for (const query of ['-h', '--graph=/etc/passwd', '--']) {
      const result = await call(client, 'vellix_context', { action: 'search', query });
      assert.equal(result.isError, false, result.content[0].text);
      assert.equal(result.structuredContent.query, query);
      assert.ok(Array.isArray(result.structuredContent.hits));
    }
  });

  await t.test('a query holding NUL is refused, not cut', async () => {
    await assert.rejects(call(client, 'vellix_context', { action: 'search', query: 'a\u0000b' }), (error) => {
      assert.ok(error instanceof McpError);
      assert.equal(error.code, -32602);
      assert.match(error.message, /field 'query' must not contain NUL/);
      return true;
    });
  });

  await t.test('vellix_context workflow_guide pre_edit is answered in process', async () => {
    const result = await call(client, 'vellix_context', { action: 'workflow_guide', topic: 'pre_edit' });
    assert.equal(result.isError, false);
    assert.ok(JSON.stringify(result.structuredContent).includes('pre_edit'));
  });

  await t.test('vellix_impact deps is structured', async () => {
    const result = await call(client, 'vellix_impact', { action: 'deps', entity: 'ledger::transfer' });
    assert.equal(result.isError, false, result.content[0].text);
    assert.equal(typeof result.structuredContent, 'object');
    assert.ok(JSON.stringify(result.structuredContent).includes('ledger::'));
  });

  await t.test('vellix_validate index_health sees the graph', async () => {
    const result = await call(client, 'vellix_validate', { action: 'index_health' });
    assert.equal(result.isError, false, result.content[0].text);
    assert.equal(result.structuredContent.graph_exists, true);
  });

  await t.test('vellix_validate workflow_bench runs the built-in suite', async () => {
    const result = await call(client, 'vellix_validate', { action: 'workflow_bench', format: 'json' });
    assert.equal(result.isError, false, result.content[0].text);
    // The report is the command's JSON output, passed on as the text.
    const report = JSON.parse(result.content[0].text);
    assert.equal(report.schema_version, 1);
    assert.equal(report.total, 6);
    assert.equal(report.passed + report.failed, 6);
    assert.equal(report.cases.length, 6);
    assert.equal(report.cases[0].id, 'route-mcp-surface-change');
  });

  await t.test('vellix_feature tagging_guide', async () => {
    const result = await call(client, 'vellix_feature', { action: 'tagging_guide' });
    assert.equal(result.isError, false);
    assert.ok(result.content[0].text.startsWith('Vellix Feature Tagging Guide\n' + '='.repeat(30) + '\n'));
    assert.equal(result.structuredContent.tag_syntax, '@feature(prefix::slug)');
  });

  await t.test('vellix_context task_brief routes over the rebuilt graph', async (st) => {
    const result = await call(client, 'vellix_context', {
      action: 'task_brief',
      goal: 'change the transfer function',
      entity: 'ledger::transfer',
    });
    markPendingIfUnbuilt(st, result);
    assert.equal(result.isError, false, result.content[0].text);
    // The entity's file comes from the snapshot's graph.
    const preflight = result.structuredContent.first_steps.find((step) => step.arguments.action === 'preflight');
    assert.deepEqual(preflight?.arguments.files, ['crates/ledger/src/lib.rs']);
    assert.match(result.content[0].text, /^Task brief: selected_recipe=\S+ confidence=(high|medium|low) needs_more_info=(true|false)$/);
    assert.equal(typeof result.structuredContent.selected_recipe, 'string');
  });

  await t.test('vellix_impact change_summary gives Markdown and JSON', async () => {
    const result = await call(client, 'vellix_impact', {
      action: 'change_summary',
      files: ['crates/ledger/src/lib.rs'],
    });
    assert.equal(result.isError, false, result.content[0].text);
    assert.ok(result.content[0].text.length > 0);
    assert.equal(typeof result.structuredContent, 'object');
    assert.ok(!Array.isArray(result.structuredContent));
  });

  await t.test('an unknown tool is a JSON-RPC invalid-params error', async () => {
    await assert.rejects(call(client, 'vellix_no_such_tool', {}), (error) => {
      assert.ok(error instanceof McpError, String(error));
      assert.equal(error.code, -32602);
      assert.match(error.message, /unknown tool: vellix_no_such_tool/);
      return true;
    });
  });

  await t.test('close() ends the server at once and removes the pin file', async () => {
    const child = transport._process;
    const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
    const started = Date.now();
    await client.close();
    const { code, signal } = await exited;
    const elapsed = Date.now() - started;
    assert.deepEqual({ code, signal }, { code: 0, signal: null });
    assert.ok(elapsed < 1000, `the server took ${elapsed} ms to exit`);
    assert.ok(pinFile && !existsSync(pinFile), 'the pin file is gone');
  });
});

test('a scoped blast radius is read, walked and dropped through its follow-up actions', async (t) => {
  const ws = rebuiltWorkspace(t);
  const transport = new StdioClientTransport({ command: server, args: [], cwd: ws, stderr: 'pipe' });
  const client = new Client({ name: 'vellix-sdk-scoped-test', version: '1.0.0' });
  await client.connect(transport, callOptions);
  t.after(() => client.close());
  const context = (action, args = {}) => call(client, 'vellix_context', { action, ...args });
  const toolError = (result) => {
    assert.equal(result.isError, true, result.content[0].text);
    return result.structuredContent.error;
  };

  let manifest;
  await t.test('vellix_impact blast_radius with scoped_context answers with a new context', async () => {
    // "transfer" is the last segment of exactly one id, ledger::transfer.
    const result = await call(client, 'vellix_impact', { action: 'blast_radius', scoped_context: true, entity: 'transfer' });
    assert.equal(result.isError, false, result.content[0].text);
    const text = result.content[0].text;
    assert.ok(text.startsWith('Blast radius for: ledger::transfer\n'), text);
    assert.match(
      text,
      /\nScoped context: ctx_00000001 expires at \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00 \(7200 seconds after last successful request\)\nUse vellix_context actions scoped_context_search, scoped_context_node, scoped_context_neighbors, or scoped_context_dispose with this id\.\n$/,
    );
    assert.deepEqual(Object.keys(result.structuredContent), ['blast_radius', 'scoped_context']);
    assert.equal(result.structuredContent.blast_radius.source, 'ledger::transfer');
    manifest = result.structuredContent.scoped_context;
    assert.equal(manifest.id, 'ctx_00000001');
    assert.equal(manifest.source, 'ledger::transfer');
    assert.ok(manifest.top_pages.length > 0, JSON.stringify(manifest));
  });

  await t.test('a search that matches nothing is an empty answer', async () => {
    const result = await context('context_index_search', { id: 'ctx_00000001', query: 'zzyzxnothing' });
    assert.equal(result.isError, false, result.content[0].text);
    assert.equal(result.content[0].text, '0 scoped hit(s) for: zzyzxnothing');
    assert.deepEqual(result.structuredContent.hits, []);
  });

  await t.test('a top page is read by its id', async () => {
    const top = manifest.top_pages[0];
    const result = await context('scoped_context_node', { id: 'ctx_00000001', node_id: top.node_id });
    assert.equal(result.isError, false, result.content[0].text);
    assert.equal(result.content[0].text, `[${top.node_id}] ${top.title}`);
    assert.ok(Array.isArray(result.structuredContent.reasons));
  });

  await t.test('a top-level node has no parent', async () => {
    const topLevel = manifest.outline.find((item) => item.depth === 0);
    assert.ok(topLevel, JSON.stringify(manifest.outline));
    const result = await context('scoped_context_neighbors', { id: 'ctx_00000001', node_id: topLevel.node_id });
    assert.equal(result.isError, false, result.content[0].text);
    assert.equal(result.content[0].text, `Neighbors for scoped context node ${topLevel.node_id}`);
    assert.equal(result.structuredContent.parent, null);
    assert.equal(result.structuredContent.node.node_id, topLevel.node_id);
  });

  await t.test('dispose drops the context once', async () => {
    const first = await context('scoped_context_dispose', { id: 'ctx_00000001' });
    assert.equal(first.content[0].text, 'Scoped context ctx_00000001 disposed: true');
    const second = await context('context_index_dispose', { id: 'ctx_00000001' });
    assert.equal(second.content[0].text, 'Scoped context ctx_00000001 disposed: false');
    assert.deepEqual(second.structuredContent, { id: 'ctx_00000001', disposed: false });
    const summary = await context('scoped_context_summary', { id: 'ctx_00000001' });
    assert.equal(toolError(summary).code, 'scoped_context_not_found');
  });

  await t.test('changing an included source makes the next context stale', async () => {
    const built = await call(client, 'vellix_impact', { action: 'blast_radius', scoped_context: true, entity: 'transfer' });
    assert.equal(built.isError, false, built.content[0].text);
    const second = built.structuredContent.scoped_context;
    assert.equal(second.id, 'ctx_00000002');
    const summary = await context('scoped_context_summary', { id: 'ctx_00000002' });
    assert.equal(summary.content[0].text, 'Scoped context ctx_00000002 summary');

    const source = second.top_pages.find((p) => p.source_path)?.source_path;
    assert.ok(source, JSON.stringify(second.top_pages));
    const bytes = readFileSync(join(ws, source));
    bytes[0] = bytes[0] === 0x41 ? 0x42 : 0x41;
    writeFileSync(join(ws, source), bytes);
    const stale = toolError(await context('scoped_context_summary', { id: 'ctx_00000002' }));
    assert.deepEqual(stale, {
      code: 'scoped_context_stale',
      message: `scoped context \`ctx_00000002\` is stale because included source \`${source}\` changed; rerun blast-radius`,
    });
    const gone = toolError(await context('scoped_context_summary', { id: 'ctx_00000002' }));
    assert.equal(gone.code, 'scoped_context_not_found');
  });

  await t.test('an unknown scoped action is an invalid-params error', async () => {
    await assert.rejects(context('scoped_context_searches', { id: 'ctx_00000002' }), (error) => {
      assert.ok(error instanceof McpError, String(error));
      assert.equal(error.code, -32602);
      assert.match(error.message, /unknown vellix_context action: scoped_context_searches/);
      return true;
    });
  });
});
