// An OAuth 2.0 authorization server for the sign-in tests, built from oidc-provider (npm): it
// answers at the addresses the agent builds for Microsoft (/<tenant>/oauth2/v2.0/...) and for
// Google (/o/oauth2/v2/auth, /token, /device/code, /revoke), with its own login and consent
// pages, the device grant, refresh-token rotation with reuse detection, introspection for
// Dovecot, and revocation. Started by tests/support/oidc_peer.cpp on 127.0.0.1:
//
//   node server.mjs --modules DIR --clients FILE [--tenants a,b] [--port N (0: any)]
//
// DIR is the node_modules folder scripts/install-deps filled; FILE the clients (JSON array of
// oidc-provider client metadata, each with "kind": "microsoft", "google" or "resource"). Prints
// "oidc peer listening on http://127.0.0.1:PORT" once it answers. Never prints a token or code.
//
// Test helpers under /admin/ (loopback only, like everything here):
//   GET  /admin/stats          {"refresh_grants", "refresh_refused", "grants_revoked"}
//   POST /admin/expire         ends every access token at once (the next use is refused)
//   GET  /admin/handed-out     {"secrets": [...]} every token and code issued so far
//   POST /admin/bend?how=H     the next token answer is bent: "too_large" (padded past 256 KB),
//                              "token_type" (type "mac"), "expires_in" (not a number), "cut"
//                              (the connection ends before the announced length); "" ends it.
import http from 'node:http';
import fs from 'node:fs';
import { pathToFileURL } from 'node:url';

const args = Object.fromEntries(
  process.argv.slice(2).reduce((pairs, arg, i, all) => {
    if (arg.startsWith('--')) pairs.push([arg.slice(2), all[i + 1]]);
    return pairs;
  }, []),
);
const port = Number(args.port || 0);
const tenants = (args.tenants || 'organizations').split(',');
const clients = JSON.parse(fs.readFileSync(args.clients, 'utf8'));
const { default: Provider } = await import(
  pathToFileURL(`${args.modules}/oidc-provider/lib/index.js`).href
);

const MAIL_SCOPES = [
  'https://outlook.office.com/IMAP.AccessAsUser.All',
  'https://outlook.office.com/SMTP.Send',
  'https://graph.microsoft.com/Mail.Read',
  'https://graph.microsoft.com/Mail.Send',
  'https://mail.google.com/',
];

// Every stored model, by kind and id, so the helpers can end tokens and list what was issued.
const store = new Map();
const handedOut = new Set();
class MapAdapter {
  constructor(name) {
    this.name = name;
  }
  key(id) {
    return `${this.name}:${id}`;
  }
  async upsert(id, payload, expiresIn) {
    if (['AccessToken', 'RefreshToken', 'AuthorizationCode', 'DeviceCode'].includes(this.name)) {
      handedOut.add(id);
      if (payload.userCode) handedOut.add(payload.userCode);
    }
    store.set(this.key(id), { payload, until: Date.now() + expiresIn * 1000 });
  }
  async find(id) {
    const entry = store.get(this.key(id));
    if (!entry || entry.until < Date.now()) return undefined;
    return entry.payload;
  }
  async findByUserCode(userCode) {
    for (const [key, entry] of store) {
      if (key.startsWith(`${this.name}:`) && entry.payload.userCode === userCode) return entry.payload;
    }
    return undefined;
  }
  async findByUid(uid) {
    for (const [key, entry] of store) {
      if (key.startsWith(`${this.name}:`) && entry.payload.uid === uid) return entry.payload;
    }
    return undefined;
  }
  async consume(id) {
    const entry = store.get(this.key(id));
    if (entry) entry.payload.consumed = Math.floor(Date.now() / 1000);
  }
  async destroy(id) {
    store.delete(this.key(id));
  }
  async revokeByGrantId(grantId) {
    for (const [key, entry] of store) {
      if (entry.payload.grantId === grantId) store.delete(key);
    }
  }
}

const stats = { refresh_grants: 0, refresh_refused: 0, grants_revoked: 0 };
let bend = '';

function makeProvider(issuer, kind) {
  const routes =
    kind === 'google'
      ? {
          authorization: '/o/oauth2/v2/auth',
          token: '/token',
          device_authorization: '/device/code',
          revocation: '/revoke',
          introspection: '/introspect',
          code_verification: '/device',
        }
      : {
          authorization: '/authorize',
          token: '/token',
          device_authorization: '/devicecode',
          revocation: '/revoke',
          introspection: '/introspect',
          code_verification: '/device',
        };
  const provider = new Provider(issuer, {
    adapter: MapAdapter,
    clients: clients
      .filter((c) => c.kind === kind || c.kind === 'resource')
      .map(({ kind: _, ...metadata }) => metadata),
    routes,
    scopes: ['openid', 'offline_access', ...MAIL_SCOPES],
    cookies: { keys: ['orvane-test-peer-cookie-key'] },
    pkce: { required: () => true },
    features: {
      devInteractions: { enabled: true },
      deviceFlow: { enabled: true },
      introspection: { enabled: true },
      revocation: { enabled: true },
    },
    // The mailbox address the user typed on the login page is the account; Dovecot reads it from
    // the introspection answer.
    extraTokenClaims: (ctx, token) =>
      token.kind === 'AccessToken' ? { username: token.accountId, email: token.accountId } : {},
    issueRefreshToken: (ctx, client) => client.grantTypeAllowed('refresh_token'),
    // Every refresh answer carries a new refresh token, and the old one is spent: presented
    // again, it revokes the whole grant (reuse detection).
    rotateRefreshToken: () => true,
    // Consent is asked at every sign-in (the tests' browser gives it), as Google's prompt=consent
    // does: only the grant of this sign-in's own consent counts, not one the session kept.
    loadExistingGrant: async (ctx) => {
      const grantId = ctx.oidc.result?.consent?.grantId;
      return grantId ? ctx.oidc.provider.Grant.find(grantId) : undefined;
    },
  });
  provider.proxy = false;
  provider.on('grant.success', (ctx) => {
    if (ctx.oidc.params?.grant_type === 'refresh_token') stats.refresh_grants += 1;
  });
  provider.on('grant.error', (ctx, error) => {
    if (ctx.oidc.params?.grant_type === 'refresh_token') stats.refresh_refused += 1;
  });
  provider.on('grant.revoked', () => {
    stats.grants_revoked += 1;
  });
  provider.use(async (ctx, next) => {
    await next();
    // Google refuses its device flow the mail scope, with this answer.
    if (
      kind === 'google' &&
      ctx.path === routes.device_authorization &&
      ctx.status === 200 &&
      (ctx.oidc?.params?.scope || '').split(' ').includes('https://mail.google.com/')
    ) {
      ctx.status = 400;
      ctx.body = { error: 'invalid_scope', error_description: 'Invalid device flow scope' };
      return;
    }
    if (ctx.path === routes.token && ctx.status === 200 && bend) {
      const how = bend;
      bend = '';
      const body = { ...ctx.body };
      if (how === 'too_large') body.padding = 'x'.repeat(300 * 1024);
      if (how === 'token_type') body.token_type = 'mac';
      if (how === 'expires_in') body.expires_in = 'soon';
      if (how === 'cut') {
        const text = JSON.stringify(body);
        ctx.respond = false;
        ctx.res.writeHead(200, {
          'Content-Type': 'application/json',
          'Content-Length': Buffer.byteLength(text) + 64,
        });
        ctx.res.write(text, () => ctx.res.socket?.destroy());
        return;
      }
      ctx.body = body;
    }
  });
  return provider;
}

// The providers are made once the port is known: their issuer addresses hold it.
let base = '';
let googleCallback = null;
const microsoftCallbacks = new Map();
function makeProviders() {
  base = `http://127.0.0.1:${server.address().port}`;
  googleCallback = makeProvider(base, 'google').callback();
  for (const tenant of tenants) {
    const prefix = `/${tenant}/oauth2/v2.0`;
    microsoftCallbacks.set(prefix, makeProvider(`${base}${prefix}`, 'microsoft').callback());
  }
}

function admin(req, res) {
  const url = new URL(req.url, base);
  const answer = (value) => {
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify(value));
  };
  if (url.pathname === '/admin/stats') return answer(stats);
  if (url.pathname === '/admin/handed-out') return answer({ secrets: [...handedOut] });
  if (url.pathname === '/admin/expire' && req.method === 'POST') {
    for (const key of [...store.keys()]) if (key.startsWith('AccessToken:')) store.delete(key);
    return answer({ ok: true });
  }
  if (url.pathname === '/admin/bend' && req.method === 'POST') {
    bend = url.searchParams.get('how') || '';
    return answer({ ok: true });
  }
  res.writeHead(404).end();
}

const server = http.createServer((req, res) => {
  if (req.url.startsWith('/admin/')) return admin(req, res);
  for (const [prefix, callback] of microsoftCallbacks) {
    if (req.url === prefix || req.url.startsWith(`${prefix}/`) || req.url.startsWith(`${prefix}?`)) {
      // As a mounting framework does: the provider sees its own paths, and builds its
      // addresses from the original one.
      req.originalUrl = req.url;
      req.url = req.url.slice(prefix.length) || '/';
      // Microsoft grants offline_access (a refresh token) without prompt=consent, where an
      // OpenID provider keeps it only with one: asked for here as Microsoft would grant it.
      if (req.url.startsWith('/authorize?') && !/[?&]prompt=/.test(req.url)) {
        req.url += '&prompt=consent';
        req.originalUrl += '&prompt=consent';
      }
      return callback(req, res);
    }
  }
  return googleCallback(req, res);
});
server.listen(port, '127.0.0.1', () => {
  makeProviders();
  process.stdout.write(`oidc peer listening on ${base}\n`);
});
process.on('SIGTERM', () => server.close(() => process.exit(0)));
