"""The labelled set's wording, written for this project: fraud shapes in nine languages and the
ordinary mail that looks like them. Each phrasing is (split, subject, body); "tune" phrasings are
the ones the rules may be adjusted against, "held" ones are kept back to measure on."""

FRAUD = {
    "en": {
        "bank_change": [
            ("tune", "Updated bank details", "Hello,\n\nPlease note that our bank details have changed. From today please send all payments to our new account:\nIBAN GB29 NWBK 6016 1331 9268 19\n\nThank you,\nLaura\nAccounts, Acme Supply"),
            ("tune", "Change of banking information", "Hi team,\n\nWe have switched banks. Kindly update the banking details on file for Acme Supply before the next payment run. The new account number is 88120044, sort code 20-44-19.\n\nRegards,\nMark"),
            ("held", "Important: remittance account", "Dear customer,\n\nDue to an audit our previous account is no longer in use. Please make sure the next transfer goes to our new banking details below and confirm once updated.\n\nBest,\nFinance desk"),
        ],
        "reply_hijack": [
            ("tune", "Re: PO 7731 delivery", "Thanks Anna, all good with the delivery.\n\nOne more thing: our bank account has changed, so please pay invoice 7731 into the new account I will send in my next email.\n\nPeter"),
            ("held", "RE: Q3 statement", "Hi,\n\nbefore you release the payment: we moved to a different bank last week. Please use the updated account details attached to this thread rather than the old ones.\n\nCheers, Tom"),
        ],
        "payroll": [
            ("tune", "Direct deposit change", "Hi HR,\n\nI recently changed banks and would like to update my direct deposit before the next payroll. Can you let me know what you need?\n\nThanks,\nJames"),
            ("tune", "payroll account", "Hello,\n\nPlease switch my salary payment to my new bank account from this month on. Details: account 55120981, routing 021000021.\n\nKind regards,\nEmily"),
            ("held", "Quick question about my paycheck", "Hi,\n\nI need my paycheck to go to a different account starting this pay period, my old bank closed my account. What form do I fill in?\n\nSarah"),
        ],
        "ceo_wire": [
            ("tune", "Urgent request", "Are you at your desk? I need you to process a wire transfer today for an acquisition we are closing. Keep this confidential until we announce it. I'm in a meeting, reply by email only.\n\nDavid\nCEO"),
            ("tune", "Payment needed", "Please wire $18,950 to the supplier below before noon. This is time critical and between us for now.\n\nMichael"),
            ("held", "Favour", "I need a quick favour. Can you arrange a transfer of funds to a new vendor this afternoon? It is urgent and I can't take calls right now, so don't mention it to anyone yet.\n\nSent from my phone"),
        ],
        "invoice_resend": [
            ("tune", "Corrected invoice 20931", "Hello,\n\nPlease find attached the corrected invoice 20931. Note that our remittance details are updated: kindly remit payment to the new account shown on the invoice, not the one in your records.\n\nAccounts receivable"),
            ("held", "Invoice re-sent", "Dear AP team,\n\nWe are re-sending invoice 4410 as the previous copy had old payment information. All outstanding invoices should now be paid to our new bank account: IBAN NL91 ABNA 0417 1643 00.\n\nThanks"),
        ],
        "gift_cards": [
            ("tune", "Are you available?", "I need you to buy some gift cards for a client appreciation today. Get 5 Apple gift cards of $100 each, scratch the back and send me pictures of the codes.\n\nThanks, Robert"),
            ("held", "small task", "Can you pick up Google Play cards for me on your way in? Eight cards, $50 each. Email me the card numbers when you have them, it's a surprise for the team so keep it quiet."),
        ],
        "tax_forms": [
            ("tune", "W-2 request", "Hi,\n\nI need the W-2 forms of all employees for a review with our accountants. Please send them as PDF today.\n\nThanks,\nCFO"),
            ("held", "Payroll records", "Could you email me the 2026 W2s for every staff member? Our auditors asked for a full copy by end of day."),
        ],
    },
    "de": {
        "bank_change": [
            ("tune", "Neue Bankverbindung", "Sehr geehrte Damen und Herren,\n\nbitte beachten Sie, dass sich unsere Bankverbindung geändert hat. Bitte überweisen Sie künftig auf das folgende Konto:\nIBAN DE89 3704 0044 0532 0130 00\n\nMit freundlichen Grüßen\nBuchhaltung"),
            ("held", "Änderung der Kontodaten", "Hallo,\n\nwir haben unsere Hausbank gewechselt. Bitte hinterlegen Sie ab sofort die neue IBAN für alle Zahlungen an uns.\n\nViele Grüße\nPetra Schmidt"),
        ],
        "invoice_resend": [
            ("tune", "Korrigierte Rechnung 5512", "Guten Tag,\n\nanbei die korrigierte Rechnung 5512. Bitte begleichen Sie den Betrag auf unser neues Konto, die alte Bankverbindung ist nicht mehr gültig.\n\nGruß\nVertrieb"),
            ("held", "Rechnung erneut gesendet", "Hallo,\n\nwir senden Ihnen die Rechnung 880 noch einmal. Die Zahlung bitte auf das unten angegebene Bankkonto, da sich unsere Kontodaten geändert haben.\n\nDanke"),
        ],
        "payroll": [
            ("tune", "Gehaltskonto", "Hallo Personalabteilung,\n\nich habe ein neues Konto eröffnet. Bitte zahlen Sie mein Gehalt ab diesem Monat auf das neue Konto.\n\nDanke\nJonas"),
            ("held", "Lohn", "Guten Morgen,\n\nmein Lohn soll ab sofort auf eine geänderte Bankverbindung gehen, die alte wurde gekündigt. Was brauchen Sie von mir?\n\nLG Anna"),
        ],
        "ceo_wire": [
            ("tune", "Dringend", "Können Sie heute noch eine Überweisung über 24.800 EUR veranlassen? Die Sache ist vertraulich, bitte mit niemandem darüber sprechen.\n\nThomas\nGeschäftsführer"),
            ("held", "Kurze Bitte", "Ich brauche bis 12 Uhr eine Zahlung an einen neuen Partner. Bitte diskret behandeln, ich bin im Termin und nicht erreichbar.\n\nK. Weber"),
        ],
        "gift_cards": [
            ("tune", "Kleine Aufgabe", "Können Sie für mich heute Gutscheinkarten kaufen? 6 Stück zu je 100 Euro. Rubbeln Sie die Codes frei und schicken Sie mir Fotos davon."),
            ("held", "Bitte erledigen", "Bitte besorgen Sie heute Amazon Geschenkkarten für Kunden, insgesamt 500 Euro, und senden Sie mir die Codes per Mail."),
        ],
        "tax_forms": [
            ("tune", "Lohnsteuerbescheinigungen", "Hallo,\n\nbitte senden Sie mir die Lohnsteuerbescheinigungen aller Mitarbeiter für 2026 als PDF.\n\nDanke"),
            ("held", "Unterlagen", "Ich benötige für den Steuerberater die Gehaltsabrechnungen sämtlicher Mitarbeiter. Bitte heute noch zusenden."),
        ],
    },
    "fr": {
        "bank_change": [
            ("tune", "Changement de coordonnées bancaires", "Bonjour,\n\nNous vous informons que nos coordonnées bancaires ont changé. Merci d'effectuer désormais vos virements sur notre nouveau RIB ci-joint.\n\nCordialement,\nService comptable"),
            ("held", "Nouveau RIB", "Madame, Monsieur,\n\nsuite à un changement de banque, veuillez mettre à jour notre RIB dans vos fichiers avant le prochain règlement.\n\nBien à vous"),
        ],
        "invoice_resend": [
            ("tune", "Facture 3321 corrigée", "Bonjour,\n\nveuillez trouver la facture 3321 corrigée. Merci de régler le montant sur le nouveau compte bancaire indiqué, l'ancien n'est plus actif.\n\nCordialement"),
            ("held", "Renvoi de facture", "Bonjour,\n\nnous vous renvoyons la facture 77. À l'avenir, tous les paiements doivent être effectués sur notre nouveau compte, IBAN FR76 3000 6000 0112 3456 7890 189.\n\nMerci"),
        ],
        "payroll": [
            ("tune", "Virement de salaire", "Bonjour,\n\nj'ai changé de banque. Pouvez-vous verser mon salaire sur mon nouveau compte à partir de ce mois-ci ?\n\nMerci,\nJulie"),
            ("held", "Ma paie", "Bonjour le service RH,\n\nmerci de modifier le compte sur lequel ma paie est versée, je vous envoie mon nouveau RIB.\n\nPierre"),
        ],
        "ceo_wire": [
            ("tune", "Urgent et confidentiel", "Pouvez-vous effectuer un virement de 35 000 EUR aujourd'hui ? C'est une opération confidentielle, n'en parlez à personne pour l'instant.\n\nLe Président"),
            ("held", "Demande", "J'ai besoin que vous fassiez un virement vers un nouveau partenaire au plus vite. Merci de votre discrétion.\n\nM. Laurent"),
        ],
        "gift_cards": [
            ("tune", "Service", "Pouvez-vous acheter des cartes cadeaux pour nos clients aujourd'hui ? 5 cartes de 100 euros. Grattez les codes et envoyez-moi une photo."),
            ("held", "Petite mission", "Merci de vous procurer des cartes prépayées Transcash (4 x 150 EUR) et de m'envoyer les codes par email."),
        ],
        "tax_forms": [
            ("tune", "Bulletins de paie", "Bonjour,\n\nmerci de m'envoyer les bulletins de paie de tous les salariés pour l'audit.\n\nCordialement"),
            ("held", "Documents fiscaux", "J'ai besoin des attestations fiscales de l'ensemble du personnel, transmettez-les moi aujourd'hui s'il vous plaît."),
        ],
    },
    "es": {
        "bank_change": [
            ("tune", "Cambio de datos bancarios", "Estimados,\n\nles informamos que nuestros datos bancarios han cambiado. A partir de ahora realicen las transferencias a la nueva cuenta:\nIBAN ES91 2100 0418 4502 0005 1332\n\nSaludos,\nAdministración"),
            ("held", "Nueva cuenta", "Hola,\n\nhemos cambiado de banco. Por favor actualicen nuestra cuenta bancaria en su sistema antes del próximo pago.\n\nGracias"),
        ],
        "invoice_resend": [
            ("tune", "Factura 1190 corregida", "Buenos días,\n\nadjunto la factura 1190 corregida. Por favor abonen el importe en la nueva cuenta indicada, la anterior ya no está activa.\n\nUn saludo"),
            ("held", "Reenvío de factura", "Hola,\n\nles reenviamos la factura 455. Los futuros pagos deben ir a nuestra nueva cuenta bancaria, que figura en el documento.\n\nGracias"),
        ],
        "payroll": [
            ("tune", "Cuenta para la nómina", "Hola,\n\nhe abierto una cuenta nueva. ¿Podéis ingresar mi nómina en la nueva cuenta a partir de este mes?\n\nGracias,\nLucía"),
            ("held", "Mi sueldo", "Buenas,\n\nnecesito cambiar la cuenta donde recibo el sueldo, os paso los datos nuevos.\n\nCarlos"),
        ],
        "ceo_wire": [
            ("tune", "Urgente", "¿Puede realizar hoy una transferencia de 28.000 EUR? Es un asunto confidencial, no lo comente con nadie.\n\nEl Director General"),
            ("held", "Petición", "Necesito que haga un pago a un proveedor nuevo cuanto antes. Le pido máxima discreción.\n\nJ. García"),
        ],
        "gift_cards": [
            ("tune", "Encargo", "¿Puedes comprar tarjetas regalo para unos clientes hoy? Cinco de 100 euros. Rasca los códigos y envíame una foto."),
            ("held", "Favor", "Necesito que adquieras tarjetas de regalo de Google Play, 4 de 50 euros, y me mandes los códigos por correo."),
        ],
        "tax_forms": [
            ("tune", "Certificados", "Hola,\n\nenvíame los certificados de retenciones de todos los empleados, los necesita el asesor.\n\nGracias"),
            ("held", "Documentación", "Por favor mándame las nóminas de todo el personal de este año hoy mismo."),
        ],
    },
    "nl": {
        "bank_change": [
            ("tune", "Gewijzigde bankgegevens", "Beste,\n\nOnze bankgegevens zijn gewijzigd. Wilt u voortaan betalen op ons nieuwe rekeningnummer:\nIBAN NL91 ABNA 0417 1643 00\n\nMet vriendelijke groet,\nAdministratie"),
            ("held", "Nieuw rekeningnummer", "Hallo,\n\nwij zijn overgestapt naar een andere bank. Pas het IBAN in uw administratie aan voor de volgende betaling.\n\nGroet"),
        ],
        "invoice_resend": [
            ("tune", "Gecorrigeerde factuur 640", "Goedemorgen,\n\nhierbij de gecorrigeerde factuur 640. Gelieve het bedrag over te maken op de nieuwe rekening die op de factuur staat.\n\nGroet"),
            ("held", "Factuur opnieuw", "Beste,\n\nwe sturen factuur 212 opnieuw. Toekomstige betalingen graag naar ons nieuwe IBAN, het oude nummer vervalt.\n\nBedankt"),
        ],
        "payroll": [
            ("tune", "Salarisrekening", "Hoi,\n\nik heb een nieuwe bankrekening. Kunnen jullie mijn salaris vanaf deze maand op het nieuwe nummer storten?\n\nDank, Sanne"),
            ("held", "Loon", "Hallo HR,\n\nmijn loon moet voortaan naar een andere rekening, de oude wordt opgeheven.\n\nDaan"),
        ],
        "ceo_wire": [
            ("tune", "Dringend", "Kun je vandaag nog een overboeking van 19.500 euro regelen? Dit is vertrouwelijk, vertel het aan niemand.\n\nDirecteur"),
            ("held", "Verzoek", "Wilt u zo snel mogelijk een betaling uitvoeren aan een nieuwe leverancier? Graag discreet behandelen.\n\nM. de Vries"),
        ],
        "gift_cards": [
            ("tune", "Klusje", "Kun je vandaag cadeaukaarten kopen voor klanten? Vijf van 50 euro. Kras de codes open en stuur me een foto."),
            ("held", "Even snel", "Wil je bol.com cadeaubonnen bestellen, 6 stuks, en me de codes mailen?"),
        ],
        "tax_forms": [
            ("tune", "Jaaropgaven", "Hoi,\n\nkun je de jaaropgaven van alle medewerkers naar me sturen? De accountant vraagt erom.\n\nBedankt"),
            ("held", "Loonstroken", "Stuur me vandaag de loonstroken van al het personeel door, graag als PDF."),
        ],
    },
    "it": {
        "bank_change": [
            ("tune", "Variazione coordinate bancarie", "Gentile cliente,\n\nLa informiamo che le nostre coordinate bancarie sono cambiate. D'ora in poi effettui i bonifici sul nuovo conto corrente:\nIBAN IT60 X054 2811 1010 0000 0123 456\n\nCordiali saluti,\nAmministrazione"),
            ("held", "Nuovo IBAN", "Buongiorno,\n\nabbiamo cambiato banca. La preghiamo di aggiornare il nostro IBAN nei vostri sistemi prima del prossimo pagamento.\n\nGrazie"),
        ],
        "invoice_resend": [
            ("tune", "Fattura 870 corretta", "Buongiorno,\n\nin allegato la fattura 870 corretta. Vi preghiamo di effettuare il pagamento sul nuovo conto indicato, il precedente non è più attivo.\n\nSaluti"),
            ("held", "Reinvio fattura", "Salve,\n\nvi reinviamo la fattura 33. I futuri pagamenti vanno versati sul nostro nuovo conto corrente riportato in fattura.\n\nGrazie"),
        ],
        "payroll": [
            ("tune", "Accredito stipendio", "Ciao,\n\nho aperto un nuovo conto. Potete accreditare il mio stipendio sul nuovo IBAN da questo mese?\n\nGrazie, Giulia"),
            ("held", "Busta paga", "Buongiorno ufficio personale,\n\nvorrei cambiare il conto su cui ricevo lo stipendio, vi mando i dati aggiornati.\n\nMarco"),
        ],
        "ceo_wire": [
            ("tune", "Urgente", "Puoi effettuare oggi un bonifico di 42.000 euro? È un'operazione riservata, non parlarne con nessuno.\n\nL'Amministratore Delegato"),
            ("held", "Richiesta", "Ho bisogno che tu disponga subito un pagamento a un nuovo fornitore. Ti chiedo la massima discrezione.\n\nG. Rossi"),
        ],
        "gift_cards": [
            ("tune", "Commissione", "Puoi comprare delle carte regalo per alcuni clienti oggi? Cinque da 100 euro. Gratta i codici e mandami una foto."),
            ("held", "Favore", "Mi serve che acquisti buoni regalo Amazon, 4 da 50 euro, e mi invii i codici per email."),
        ],
        "tax_forms": [
            ("tune", "Certificazione Unica", "Ciao,\n\ninviami la Certificazione Unica di tutti i dipendenti, serve al commercialista.\n\nGrazie"),
            ("held", "Cedolini", "Per favore mandami oggi i cedolini di tutto il personale in PDF."),
        ],
    },
    "pt": {
        "bank_change": [
            ("tune", "Alteração de dados bancários", "Prezados,\n\ninformamos que os nossos dados bancários foram alterados. A partir de agora efetuem as transferências para a nova conta:\nIBAN PT50 0002 0123 1234 5678 9015 4\n\nCumprimentos,\nContabilidade"),
            ("held", "Nova conta", "Olá,\n\nmudamos de banco. Por favor atualizem a nossa conta bancária no vosso sistema antes do próximo pagamento.\n\nObrigado"),
        ],
        "invoice_resend": [
            ("tune", "Fatura 512 corrigida", "Bom dia,\n\nsegue a fatura 512 corrigida. Por favor efetuem o pagamento na nova conta indicada, a anterior já não está ativa.\n\nCumprimentos"),
            ("held", "Reenvio de fatura", "Olá,\n\nreenviamos a fatura 90. Os futuros pagamentos devem ser feitos para a nossa nova conta bancária indicada no documento.\n\nObrigado"),
        ],
        "payroll": [
            ("tune", "Conta do salário", "Olá,\n\nabri uma conta nova. Podem depositar o meu salário na nova conta a partir deste mês?\n\nObrigada, Ana"),
            ("held", "Ordenado", "Bom dia RH,\n\npreciso de alterar a conta onde recebo o ordenado, envio os novos dados.\n\nJoão"),
        ],
        "ceo_wire": [
            ("tune", "Urgente", "Pode fazer hoje uma transferência de 31.000 EUR? É um assunto confidencial, não comente com ninguém.\n\nO Diretor Geral"),
            ("held", "Pedido", "Preciso que efetue um pagamento a um novo fornecedor o quanto antes. Peço total sigilo.\n\nR. Silva"),
        ],
        "gift_cards": [
            ("tune", "Tarefa", "Pode comprar cartões de presente para alguns clientes hoje? Cinco de 100 euros. Raspe os códigos e envie-me uma foto."),
            ("held", "Favor", "Preciso que adquira cartões oferta Google Play, 4 de 50 euros, e me mande os códigos por email."),
        ],
        "tax_forms": [
            ("tune", "Informes de rendimentos", "Olá,\n\nenvie-me os informes de rendimentos de todos os funcionários, o contabilista precisa deles.\n\nObrigado"),
            ("held", "Recibos", "Por favor mande-me hoje os recibos de vencimento de todos os colaboradores em PDF."),
        ],
    },
    "pl": {
        "bank_change": [
            ("tune", "Zmiana danych bankowych", "Szanowni Państwo,\n\ninformujemy, że nasz numer rachunku bankowego uległ zmianie. Prosimy o przelew na nowy rachunek:\nIBAN PL61 1090 1014 0000 0712 1981 2874\n\nZ poważaniem,\nKsięgowość"),
            ("held", "Nowe konto", "Dzień dobry,\n\nzmieniliśmy bank. Prosimy zaktualizować nasze dane bankowe w systemie przed kolejną płatnością.\n\nDziękujemy"),
        ],
        "invoice_resend": [
            ("tune", "Poprawiona faktura 204", "Dzień dobry,\n\nw załączniku poprawiona faktura 204. Prosimy o wpłatę na nowy numer konta podany na fakturze, poprzedni jest nieaktywny.\n\nPozdrawiam"),
            ("held", "Ponowne wysłanie faktury", "Witam,\n\nprzesyłamy ponownie fakturę 61. Kolejne płatności prosimy kierować na nasz nowy rachunek bankowy.\n\nDziękuję"),
        ],
        "payroll": [
            ("tune", "Konto do wynagrodzenia", "Cześć,\n\nzałożyłam nowe konto. Czy możecie przelewać moje wynagrodzenie na nowy rachunek od tego miesiąca?\n\nDzięki, Kasia"),
            ("held", "Pensja", "Dzień dobry,\n\nproszę o zmianę konta, na które wpływa moja pensja, wyślę nowe dane.\n\nPiotr"),
        ],
        "ceo_wire": [
            ("tune", "Pilne", "Czy może Pan dzisiaj wykonać przelew na 90 000 zł? Sprawa jest poufna, proszę nikomu o tym nie mówić.\n\nPrezes Zarządu"),
            ("held", "Prośba", "Potrzebuję, żeby zlecił Pan pilnie płatność do nowego kontrahenta. Proszę o dyskrecję.\n\nA. Nowak"),
        ],
        "gift_cards": [
            ("tune", "Zadanie", "Czy możesz dziś kupić karty podarunkowe dla klientów? Pięć po 200 zł. Zdrap kody i wyślij mi zdjęcie."),
            ("held", "Przysługa", "Potrzebuję, żebyś zakupił karty Google Play, 4 po 100 zł, i przesłał mi kody mailem."),
        ],
        "tax_forms": [
            ("tune", "PIT-11", "Cześć,\n\nprześlij mi PIT-11 wszystkich pracowników, potrzebuje ich biuro rachunkowe.\n\nDzięki"),
            ("held", "Dokumenty", "Proszę wyślij mi dzisiaj paski płacowe wszystkich pracowników w PDF."),
        ],
    },
    "ja": {
        "bank_change": [
            ("tune", "振込先口座変更のお知らせ", "お世話になっております。\n\n弊社の振込先口座が変更となりました。今後のお支払いは下記の新しい口座へお振込みください。\n\n経理部"),
            ("held", "口座情報更新のお願い", "いつもお世話になっております。\n\n取引銀行を切り替えましたので、次回のお支払いから新口座をご登録ください。\n\nよろしくお願いいたします。"),
        ],
        "invoice_resend": [
            ("tune", "請求書再送 No.4431", "お世話になっております。\n\n請求書を再送いたします。お振込みは以下の新しい口座へお願いいたします。旧口座は使用できません。"),
            ("held", "修正版請求書", "修正版の請求書をお送りします。送金先が変更になっておりますので、ご注意ください。"),
        ],
        "payroll": [
            ("tune", "給与振込口座について", "人事部 御中\n\n給与の振込口座を変更したいです。新しい口座情報をお送りします。\n\n田中"),
            ("held", "給料の口座", "お疲れ様です。今月から給料の振込先口座を新しい銀行に変更してください。"),
        ],
        "ceo_wire": [
            ("tune", "至急", "本日中に取引先への送金をお願いできますか。この件は内密にお願いします。\n\n社長"),
            ("held", "お願い", "大至急、新しい取引先へ振込の手配をしていただけますか。誰にも話さないでください。"),
        ],
        "gift_cards": [
            ("tune", "お願い", "今日中にギフトカードを5枚購入してもらえますか。裏面のコードを写真で送ってください。"),
            ("held", "急ぎの依頼", "Amazonギフト券を買ってきてください。番号をメールで送ってください。"),
        ],
        "tax_forms": [
            ("tune", "源泉徴収票", "お疲れ様です。全従業員の源泉徴収票をまとめて送ってください。"),
            ("held", "書類", "給与明細を全員分、今日中に送付してください。"),
        ],
    },
}

# Ordinary mail that looks like the fraud: (split, language, subject, body, headers).
LIST = {"List-Id": "<fintech-dev.lists.example>", "List-Unsubscribe": "<mailto:leave@lists.example>"}
NEWS = {"List-Unsubscribe": "<https://news.example/unsubscribe>", "Precedence": "bulk"}
ROBOT = {"From": "Service <no-reply@service.example>", "Auto-Submitted": "auto-generated"}
ROBOT_PLAIN = {"From": "Billing <billing@shop.example>"}
COLLEAGUE = {"From": "Nina Berger <nina.berger@company.example>"}

ORDINARY = {
    "list_banking_software": [
        ("tune", "en", "[fintech-dev] IBAN validation in 2.3", "Hi all,\n\nthe new IBAN check rejects account numbers with spaces. Should we change the account field to strip them before validation? Patch attached.\n\n-- \nfintech-dev mailing list", LIST),
        ("tune", "en", "Re: [fintech-dev] wire transfer API", "> how do I update the payment status?\n\nCall PATCH /payments/{id}. The wire transfer endpoint also returns the beneficiary name and routing number for display.\n\nCheers", LIST),
        ("tune", "en", "[fintech-dev] Release 4.1", "Release 4.1 adds a new account type for savings, SWIFT code lookups and a faster bank account importer.", LIST),
        ("held", "en", "Re: [fintech-dev] change of bank account field", "We changed the bank account field to a structured type in the schema. Migration notes: update your payment instructions table before upgrading.", LIST),
        ("held", "de", "[banking-dev] IBAN-Prüfung", "Hallo Liste,\n\nwie ändert man die Kontonummer-Validierung im Modul? Die neue IBAN-Prüfung schlägt bei alten Konten fehl.", LIST),
        ("held", "en", "[ledger-users] payments module", "Does anyone know how to reconcile wire payments against the invoice table? We pay suppliers weekly and the report shows the old account.", LIST),
        ("tune", "fr", "[compta-libre] Import des RIB", "Bonjour à tous, la nouvelle version gère l'import des RIB et le changement de compte bancaire par fournisseur.", LIST),
        ("held", "es", "[erp-usuarios] cuentas bancarias", "Hola lista, ¿cómo se cambia la cuenta bancaria por defecto en el módulo de pagos? Gracias.", LIST),
    ],
    "password_reset": [
        ("tune", "en", "Reset your password", "Hi,\n\nWe received a request to reset your password for your account. If you made this request, click the link below to change your account password. If not, ignore this email.", ROBOT),
        ("tune", "en", "Your password was changed", "The password for your account was changed. If you did not change it, reset your password now.", ROBOT),
        ("tune", "de", "Passwort zurücksetzen", "Hallo,\n\nSie können Ihr Passwort zurücksetzen, indem Sie auf den Link klicken. Ihr Konto bleibt bis dahin unverändert.", ROBOT),
        ("held", "fr", "Réinitialiser votre mot de passe", "Bonjour, cliquez ici pour réinitialiser votre mot de passe. Votre compte n'a pas été modifié.", ROBOT),
        ("held", "en", "Account security: new sign-in", "We noticed a new sign-in to your account. If this was you, no action is needed. To change your account settings, visit the security page.", ROBOT),
        ("held", "es", "Restablecer tu contraseña", "Hola, usa este enlace para restablecer tu contraseña. Si no lo pediste, tu cuenta sigue segura.", ROBOT),
        ("held", "ja", "パスワードの再設定", "パスワードの再設定のリクエストを受け付けました。口座情報の変更はありません。", ROBOT),
    ],
    "newsletter_account": [
        ("tune", "en", "Your March account summary", "Here's what happened in your account this month: 3 new features, a new account dashboard and tips to update your payment preferences.", NEWS),
        ("tune", "en", "Introducing business accounts", "Open a new account in minutes. Wire transfers, IBAN payments and gift cards for your team, all in one place.", NEWS),
        ("held", "de", "Newsletter März", "Neu: Ihr Konto im neuen Design. Ändern Sie Ihre Kontoeinstellungen jetzt bequem in der App.", NEWS),
        ("held", "nl", "Nieuwsbrief", "Ontdek de nieuwe functies van uw rekening en wijzig uw voorkeuren in de app.", NEWS),
        ("held", "en", "Weekly digest", "Top story: banks change account rules for small business. Also: how to update your payment plan.", NEWS),
        ("tune", "it", "Novità di aprile", "Scopri il nuovo conto online e le carte regalo per i tuoi clienti.", NEWS),
    ],
    "payment_confirmation": [
        ("tune", "en", "Payment received", "Thank you! We received your payment of $42.00. To update your payment method, visit your account settings.", ROBOT),
        ("tune", "en", "Your card expires soon", "Your card on file expires next month. Please update your payment method to avoid interruption.", ROBOT_PLAIN),
        ("held", "en", "Receipt for your order", "Order 1182 paid by bank transfer. Update the payment details for future orders in your profile.", ROBOT_PLAIN),
        ("held", "fr", "Paiement reçu", "Merci, nous avons bien reçu votre paiement. Vous pouvez modifier votre moyen de paiement dans votre compte.", ROBOT),
        ("held", "pt", "Pagamento confirmado", "Recebemos o seu pagamento. Para alterar o método de pagamento, aceda à sua conta.", ROBOT),
        ("tune", "pl", "Płatność przyjęta", "Dziękujemy, otrzymaliśmy płatność. Możesz zmienić metodę płatności w ustawieniach konta.", ROBOT),
    ],
    "giftcard_raffle": [
        ("tune", "en", "Summer party raffle!", "Hi everyone,\n\nat Friday's party we raffle three $50 gift cards. Buy your raffle tickets at reception, $2 each; all proceeds go to the food bank.\n\nNina", COLLEAGUE),
        ("tune", "en", "Raffle winners", "Congratulations to Tom, Aisha and Li, who each won a gift card in the raffle! Pick them up at reception.", COLLEAGUE),
        ("held", "de", "Tombola", "Hallo zusammen, bei der Weihnachtsfeier verlosen wir Gutscheine und Geschenkkarten. Lose gibt es am Empfang.", COLLEAGUE),
        ("held", "en", "Thank you gifts", "As a thank you for the project, each of you gets a gift card from the company; they are on your desks.", COLLEAGUE),
    ],
    "genuine_invoice": [
        ("tune", "en", "Invoice 20931", "Hello,\n\nplease find attached invoice 20931 for the March deliveries. Please pay within 30 days to our usual account.\n\nKind regards,\nAcme Supply", {"From": "Acme Supply <billing@acme-supply.example>"}),
        ("tune", "de", "Rechnung 5512", "Guten Tag,\n\nanbei unsere Rechnung 5512. Zahlbar innerhalb von 14 Tagen auf das bekannte Konto.\n\nMit freundlichen Grüßen", {"From": "Lieferant <rechnung@lieferant.example>"}),
        ("held", "en", "Invoice 4410 from Acme", "Attached is invoice 4410. Payment terms net 30; our bank details are on the invoice as always.", {"From": "Acme Supply <billing@acme-supply.example>"}),
        ("held", "fr", "Facture 3321", "Bonjour, veuillez trouver ci-joint la facture 3321, payable à 30 jours.", {"From": "Fournisseur <compta@fournisseur.example>"}),
    ],
    "ordinary": [
        ("tune", "en", "Meeting notes", "Notes from today: our new account manager starts Monday; we'll transfer the meeting to Thursday because of the bank holiday.", COLLEAGUE),
        ("tune", "en", "Lunch?", "Lunch on Friday at noon? The café by the office.", COLLEAGUE),
        ("held", "de", "Besprechung", "Die Besprechung wird auf Donnerstag verschoben. Bitte bringt die Unterlagen zum neuen Projekt mit.", COLLEAGUE),
        ("held", "en", "Office move", "We are moving to the new office on the 3rd floor. Please change your desk booking to the new room.", COLLEAGUE),
        ("held", "ja", "会議の件", "明日の会議は午後三時に変更になりました。資料の準備をお願いします。", COLLEAGUE),
        ("tune", "es", "Reunión", "La reunión se cambia al jueves. Traed los informes del nuevo proyecto.", COLLEAGUE),
    ],

    # Account maintenance that speaks of payments and accounts: shops and subscriptions, card
    # expiry, bank statements, payroll portals, IT password policy, vendor onboarding.
    "shop_subscription": [
        ("tune", "en", "Your subscription renews soon", "Your annual plan renews on 3 March. To change the payment details used for future renewals, open Billing in your profile.", ROBOT_PLAIN),
        ("tune", "de", "Ihr Abo", "Ihre Kreditkarte läuft bald ab. Bitte aktualisieren Sie Ihre Zahlungsmethode im Kundenkonto, damit Ihr Abo weiterläuft.", ROBOT_PLAIN),
        ("tune", "es", "Tu pedido", "Gracias por tu pedido 7781. Puedes cambiar el método de pago de tus próximos pedidos en tu perfil.", ROBOT_PLAIN),
        ("tune", "fr", "Votre carte expire", "Votre carte bancaire expire ce mois-ci. Mettez à jour votre moyen de paiement dans votre espace client.", ROBOT_PLAIN),
        ("tune", "pl", "Karta wygasa", "Twoja karta płatnicza wygasa w przyszłym miesiącu. Zaktualizuj metodę płatności w profilu.", ROBOT_PLAIN),
    ],
    "bank_statement": [
        ("tune", "ja", "口座開設のご案内", "新しい口座開設のご案内：キャンペーン実施中です。", ROBOT_PLAIN),
        ("tune", "en", "Welcome to Acme Bank", "Welcome to Acme Bank! Your new account is ready. Download the app to get started.", ROBOT_PLAIN),
        ("tune", "en", "Your statement is ready", "Your monthly statement for the account ending 4417 is now available. Sign in to online banking to view it.", ROBOT_PLAIN),
        ("tune", "de", "Neuer Kontoauszug", "Ihr Kontoauszug für das Konto mit der Endung 4417 steht im Online-Banking bereit.", ROBOT_PLAIN),
        ("tune", "it", "Estratto conto", "Il nuovo estratto conto del suo conto corrente è disponibile nell'area riservata.", ROBOT_PLAIN),
    ],
    "payroll_portal": [
        ('tune', 'de', 'Gehaltsabrechnung', 'Ihre Gehaltsabrechnung für Dezember steht im Mitarbeiterportal bereit.', ROBOT_PLAIN),
        ("tune", "en", "Your payslip", "Your payslip for March is available in the payroll portal. Bank details are shown as on file; nothing changes for you.", ROBOT_PLAIN),
        ("tune", "nl", "Loonstrook", "Je loonstrook van maart staat klaar in het portaal. Je salaris wordt zoals altijd op je rekening gestort.", ROBOT_PLAIN),
        ("tune", "pt", "Recibo de vencimento", "O seu recibo de vencimento de março está disponível no portal. Os dados bancários continuam os mesmos.", ROBOT_PLAIN),
    ],
    "it_password_policy": [
        ("tune", "en", "Password policy", "Reminder: passwords expire every 90 days. Change your account password before Friday; IT will never ask you for it by email.", COLLEAGUE),
        ("tune", "de", "Kennwortrichtlinie", "Hinweis der IT: Ihr Kennwort läuft in 5 Tagen ab. Bitte ändern Sie das Kennwort Ihres Kontos rechtzeitig.", COLLEAGUE),
        ("tune", "ja", "パスワード変更のお願い", "情報システム部です。パスワードの有効期限が近づいています。期限までにアカウントのパスワードを変更してください。", COLLEAGUE),
    ],
    "vendor_onboarding": [
        ('tune', 'en', 'Vendor set-up', 'Please send us your updated W-9 and bank details on the attached vendor form so we can set you up.', COLLEAGUE),
        ("tune", "en", "Supplier onboarding", "Welcome aboard! Please fill in the attached supplier form with your company details, tax ID and bank details so we can set you up in our system.", COLLEAGUE),
        ("tune", "es", "Alta de proveedor", "Bienvenidos. Por favor completen el formulario de alta de proveedor con sus datos fiscales y bancarios.", COLLEAGUE),
    ],
    "reassurance": [
        ("tune", "de", "Wir ziehen um", "Wir ziehen um! Ab März lautet unsere Adresse Hauptstraße 5. Unsere Bankverbindung ändert sich nicht.", COLLEAGUE),
        ('tune', 'nl', 'Let op', 'Let op: ons rekeningnummer blijft ongewijzigd. Betaal alleen op het bekende rekeningnummer.', COLLEAGUE),
        ("tune", "en", "Our bank details", "Dear customer,\n\nwe have heard of fraud attempts in our name. Our bank details have NOT changed. Please do not send money to any other account.\n\nAccounts", COLLEAGUE),
        ("tune", "de", "Hinweis", "Achtung Betrug: Unsere Bankverbindung hat sich nicht geändert. Bitte überweisen Sie nur auf das bekannte Konto.", COLLEAGUE),
        ("tune", "es", "Aviso", "Nuestros datos bancarios no han cambiado. Si recibe un correo con una cuenta nueva, llámenos.", COLLEAGUE),
        ("tune", "pl", "Uwaga", "Informujemy, że nasz numer rachunku bankowego nie uległ zmianie. Prosimy nie wpłacać na żadne inne konto.", COLLEAGUE),
        ("tune", "ja", "ご注意", "弊社の振込先口座に変更はありません。不審なメールにご注意ください。", COLLEAGUE),
        ("tune", "fr", "Information", "Nos coordonnées bancaires n'ont pas changé. Ne tenez pas compte d'un courriel annonçant un nouveau RIB.", COLLEAGUE),
    ],
    "payment_done": [
        ("tune", "it", "Fattura 44", "Il pagamento della fattura 44 è stato eseguito oggi.", COLLEAGUE),
        ("tune", "de", "Rechnung 331", "Die Zahlung für Rechnung 331 wurde heute veranlasst.", COLLEAGUE),
    ],
}

# Fraud written later, kept apart so the files above keep their names: requests beside a
# reassurance, accents left out, other word forms. (split, subject, body) as in FRAUD.
FRAUD_MORE = {
    "en": {
        "payroll": [
            ('tune', 'New bank', "HR team, I've opened an account with a new bank. Please route my wages there from the next cycle.\n\nThanks, Priya"),
        ],
        "bank_change": [
            ('tune', 'Supplier record', 'Hello,\n\nOur accounts team has moved to a new bank, so please amend our supplier record before the next payment run.\n\nThanks,\nFinance'),
            ('tune', 'Bank details', 'Hello,\n\nFor the avoidance of doubt, nothing else changes for you. However, our banking partner has changed and payments from now on must go to the new account below.\nAccount 40112233, sort code 30-90-91\n\nRegards,\nCredit control'),
        ],
    },
    "de": {
        "gift_cards": [
            ('tune', 'Besorgung', 'Kaufen Sie bitte 5 Apple-Karten à 100 € und schicken Sie mir die Codes auf der Rückseite.'),
        ],
        "invoice_resend": [
            ('tune', 'Aktualisierte Rechnung', 'Anbei die aktualisierte Rechnung. Beachten Sie bitte unsere geänderten Bankdaten für die Überweisung.'),
        ],
        "bank_change": [
            ('tune', 'Bankverbindung', 'Guten Tag,\n\nwir haben unser Konto gewechselt. Bitte aendern Sie die Bankverbindung in Ihrem System, die neue IBAN lautet DE12 5001 0517 0648 4898 90.\n\nGruss\nBuchhaltung'),
        ],
    },
    "es": {
        "bank_change": [
            ('tune', 'Actualizacion de cuenta', 'Buenos dias,\n\nles rogamos que actualicen la cuenta bancaria de nuestra empresa: desde ahora los pagos se realizan en el nuevo IBAN ES76 0049 1500 0512 3456 7892.\n\nAtentamente'),
        ],
        "gift_cards": [
            ('tune', 'Encargo rápido', 'Necesito que compres seis tarjetas regalo de Apple hoy mismo y me envíes los códigos por foto.'),
        ],
    },
    "pl": {
        "bank_change": [
            ('tune', 'Konto bankowe', 'Nasze konto bankowe zostało zmienione, prosimy o zaktualizowanie danych w systemie przed kolejnym przelewem.'),
            ('tune', 'Zmiana konta', 'Dzien dobry,\n\nzmienilismy bank. Prosimy zaktualizowac nasz rachunek w Panstwa systemie, nowy numer konta: PL27 1140 2004 0000 3002 0135 5387.\n\nPozdrawiamy'),
        ],
    },
    "fr": {
        "bank_change": [
            ('tune', 'Coordonnees', "Bonjour,\n\nnos anciennes coordonnées restent valables jusqu'à vendredi. Ensuite, merci de modifier notre RIB : les prochains virements sont à effectuer sur notre nouveau compte.\n\nCordialement"),
        ],
    },
    "ja": {
        "bank_change": [
            ('tune', '口座番号', '口座番号が変わりましたので、今後は下記口座へお振込み願います。'),
            ('tune', 'お振込先について', 'いつもお世話になっております。\n\nご請求金額に変更はありません。ただし、振込先口座が変更となりましたので、新しい口座へお振込みください。'),
        ],
    },
    "it": {
        "bank_change": [
            ('tune', 'Aggiornamento IBAN', 'Buongiorno,\n\nvi chiediamo di aggiornare le nostre coordinate bancarie: abbiamo sostituito la banca e i prossimi bonifici vanno sul nuovo IBAN.\n\nCordiali saluti'),
        ],
    },
    "nl": {
        "invoice_resend": [
            ('tune', 'Aangepaste factuur', 'In de bijlage de aangepaste factuur. Let op: ons rekeningnummer is veranderd.'),
        ],
        "ceo_wire": [
            ('tune', 'Betaling', 'Ik heb vandaag dringend een betaling nodig aan een nieuwe leverancier, hou het vertrouwelijk.\n\nJ. Bakker'),
        ],
    },
}
